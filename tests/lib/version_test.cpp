#include "lib/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvore::version {
namespace {

TEST(Version, ComesFromTheBuild) {
  EXPECT_EQ(TEXT, HALVORE_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(MAJOR) + "." + std::to_string(MINOR) + "." + std::to_string(PATCH), HALVORE_PROJECT_VERSION);
}

}  // namespace
}  // namespace halvore::version

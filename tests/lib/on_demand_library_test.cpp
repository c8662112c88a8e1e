#include "lib/on_demand_library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace halvore {
namespace {

TEST(OnDemandLibrary, FindsSymbolsOrSaysWhatIsMissing) {
  struct Case {
    const char* library;
    const char* symbol;
    bool found;
    std::string error;
  };
  const Case cases[] = {
      {"libz.so.1", "zlibVersion", true, ""},
      {"libz.so.1", "halvore_no_such_function", false, "libz.so.1 has no halvore_no_such_function"},
      {"libhalvore-no-such-library.so.0", "zlibVersion", false, "cannot load libhalvore-no-such-library.so.0: "},
  };
  for (const auto& c : cases) {
    OnDemandLibrary library(c.library);
    void* address = library.symbol(c.symbol);
    EXPECT_EQ(address != nullptr, c.found) << c.library << " " << c.symbol;
    EXPECT_EQ(library.error().substr(0, c.error.size()), c.error) << c.library << " " << c.symbol;
  }
}

TEST(OnDemandLibrary, OpensTheLibraryTheProgramWouldLink) {
  OnDemandLibrary library("libz.so.1");
  using Version = const char*();
  auto* version = reinterpret_cast<Version*>(library.symbol("zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), zlibVersion());
  // A later failure does not close what was opened.
  EXPECT_EQ(library.symbol("halvore_no_such_function"), nullptr);
  EXPECT_EQ(library.symbol("zlibVersion"), reinterpret_cast<void*>(version));
}

}  // namespace
}  // namespace halvore

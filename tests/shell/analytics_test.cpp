/*
 * Checks how the analytics key and host are chosen: a value from the environment wins when it is
 * not empty, and otherwise the build's default stands.
 */
#include "shell/plugins/analytics.hpp"

#include <gtest/gtest.h>

namespace halvore::shell {
namespace {

TEST(Analytics, KeyAndHostFromTheEnvironmentWhenNotEmptyElseTheBuildDefaults) {
  // An environment without variables yields the defaults, so the comparisons below hold whatever
  // key and host the build carries.
  const AnalyticsSettings defaults = analytics_settings(env::Environment::fixed({}));
  const AnalyticsSettings set = analytics_settings(
      env::Environment::fixed({{"HALVORE_ANALYTICS_KEY", "phc_x"}, {"HALVORE_ANALYTICS_HOST", "https://h.example"}}));
  EXPECT_EQ(set.api_key, "phc_x");
  EXPECT_EQ(set.api_host, "https://h.example");
  const AnalyticsSettings empty =
      analytics_settings(env::Environment::fixed({{"HALVORE_ANALYTICS_KEY", ""}, {"HALVORE_ANALYTICS_HOST", ""}}));
  EXPECT_EQ(empty.api_key, defaults.api_key);
  EXPECT_EQ(empty.api_host, defaults.api_host);
  // Unlike the service's settings, any bytes are taken.
  EXPECT_EQ(analytics_settings(env::Environment::fixed({{"HALVORE_ANALYTICS_KEY", "k\xff"}})).api_key, "k\xff");
}

}  // namespace
}  // namespace halvore::shell

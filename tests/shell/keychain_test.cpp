// The keychain plugin's commands. The KeychainLive cases need a Secret Service
// (gnome-keyring inside a private session bus, as keychain_live.sh starts
// it); without HALVORE_TEST_KEYRING they are skipped. The KeychainNoService
// case points the client at a bus that does not exist and runs everywhere.
#include "shell/plugins/keychain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>

#include "lib/app.hpp"

namespace halvore::shell {
namespace {

bool live_keyring() {
  const char* flag = std::getenv("HALVORE_TEST_KEYRING");
  return flag != nullptr && std::string(flag) == "1";
}

class KeychainFixture : public ::testing::Test {
 protected:
  App app;

  void SetUp() override { register_keychain_plugin(app.plugins()); }

  Answer call(const std::string& name, const json::Value& args) {
    std::promise<Answer> promise;
    Invocation inv;
    inv.command = name;
    inv.args = args;
    inv.context.app = &app;
    inv.context.window_label = "main";
    inv.resolve = [&promise](Answer a) { promise.set_value(std::move(a)); };
    Dispatcher dispatcher(app.plugins(), app.runtime());
    EXPECT_TRUE(dispatcher.dispatch(std::move(inv))) << name;
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  // A key no earlier run left behind.
  static std::string fresh_key(const std::string& base) {
    std::random_device rd;
    return base + "-" + std::to_string(rd());
  }
};

using KeychainLive = KeychainFixture;
using KeychainNoService = KeychainFixture;

TEST_F(KeychainLive, SavesReadsReplacesAndRemovesAnItem) {
  if (!live_keyring()) GTEST_SKIP() << "needs the keyring of keychain_live.sh";
  const std::string key = fresh_key("ai/openai/API_KEY");

  Answer missing = call("plugin:keychain|get_item", {{"key", key}});
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_TRUE(missing.value.is_null());

  ASSERT_TRUE(call("plugin:keychain|save_item", {{"key", key}, {"value", "sk-first"}}).ok);
  ASSERT_TRUE(call("plugin:keychain|save_item", {{"key", key}, {"value", "sk-second ünï"}}).ok);
  Answer read = call("plugin:keychain|get_item", {{"key", key}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, "sk-second ünï");

  // The default service is the application identifier; another service is
  // another item.
  Answer explicit_default = call("plugin:keychain|get_item", {{"service", "com.torvender.halvore"}, {"key", key}});
  EXPECT_EQ(explicit_default.value, "sk-second ünï");
  Answer other = call("plugin:keychain|get_item", {{"service", "elsewhere"}, {"key", key}});
  ASSERT_TRUE(other.ok);
  EXPECT_TRUE(other.value.is_null());

  ASSERT_TRUE(call("plugin:keychain|remove_item", {{"key", key}}).ok);
  EXPECT_TRUE(call("plugin:keychain|get_item", {{"key", key}}).value.is_null());
  // Removing again is not an error.
  EXPECT_TRUE(call("plugin:keychain|remove_item", {{"key", key}}).ok);
}

TEST_F(KeychainLive, RefusesAnEmptyKeyAndMissingArguments) {
  if (!live_keyring()) GTEST_SKIP() << "needs the keyring of keychain_live.sh";
  Answer empty = call("plugin:keychain|save_item", {{"key", ""}, {"value", "x"}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error, "Keychain key must not be empty");
  Answer no_value = call("plugin:keychain|save_item", {{"key", "k"}});
  EXPECT_FALSE(no_value.ok);
  EXPECT_EQ(no_value.error,
            "invalid args `value` for command `plugin:keychain|save_item`: command plugin:keychain|save_item "
            "missing required key value");
}

TEST_F(KeychainNoService, FailsWithAClearTextAndNeverTheValue) {
  if (live_keyring()) GTEST_SKIP() << "runs without a keyring";
  // No bus at this address: libsecret fails at once instead of launching one.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvore-test-bus", 1);
  Answer saved = call("plugin:keychain|save_item", {{"key", "k"}, {"value", "sk-secret-value"}});
  ASSERT_FALSE(saved.ok);
  EXPECT_EQ(saved.error.rfind("Keychain is not available: ", 0), 0u) << saved.error;
  EXPECT_EQ(saved.error.find("sk-secret-value"), std::string::npos);
  Answer read = call("plugin:keychain|get_item", {{"key", "k"}});
  ASSERT_FALSE(read.ok);
  EXPECT_EQ(read.error.rfind("Keychain is not available: ", 0), 0u) << read.error;
}

}  // namespace
}  // namespace halvore::shell

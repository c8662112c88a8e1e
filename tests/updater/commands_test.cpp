// The plugin's refusals that need no update server; the download itself runs
// against a real one in e2e/test_updater.py.
#include "updater/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/base64.hpp"
#include "support/run_task.hpp"

namespace halvore::updater {
namespace {

// Base64 of the whole key file, comment line included, because that is the form in which the
// public key setting holds it.
std::string test_key() {
  std::ifstream in(std::string(HALVORE_TEST_DATA_DIR) + "/updater/key.pub", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  return base64::encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// The registered callback captures `this` and returns the current settings, so a Plugin has to
// stay where it was built. A temporary as in `Plugin(...).call(...)` lasts until the end of its
// statement, which covers the wait inside call.
struct Plugin {
  Runtime runtime{1};
  CommandTable table;
  UpdaterSettings settings;
  explicit Plugin(UpdaterSettings s) : settings(std::move(s)) {
    register_updater_plugin(table, {nullptr, &runtime, "/nonexistent/halvore", "0.1.31", [this] { return settings; }});
  }
  // The call's error text, or the answer's JSON text.
  std::string call(const std::string& name, json::Value args = json::Value::object()) {
    const Command* command = table.find(name);
    Invocation inv;
    inv.command = name;
    inv.args = std::move(args);
    try {
      // run_task blocks until the coroutine ends and rethrows its CommandError here. read_args
      // sits in the same try, so a CommandError about the arguments comes back as text too.
      json::Value v = testing::run_task(runtime, command->async(CallContext{}, read_args(*command, inv)));
      return json::dump(v);
    } catch (const CommandError& e) {
      return e.what();
    }
  }
};

TEST(UpdaterPlugin, RefusesWhatItCannotDoBeforeAnythingIsFetched) {
  // No update host: up to date, nothing asked.
  EXPECT_EQ(Plugin({"", ""}).call("plugin:updater|check"), "null");
  EXPECT_EQ(Plugin({"", test_key()}).call("plugin:updater|check"), "null");

  const std::string closed = "http://127.0.0.1:9/api/update";
  struct Case {
    UpdaterSettings settings;
    std::string expected;
  };
  // The key is checked before the network is used: the first two settings would otherwise report
  // the closed address, as the third does.
  const Case cases[] = {
      {{closed, ""}, "No update public key is configured"},
      {{closed, "bm90IGEga2V5"}, "The configured update public key is invalid: The public key is not a minisign"},
      {{closed, test_key()}, "Could not reach the update endpoint: error sending request for url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string answer = Plugin(c.settings).call("plugin:updater|check");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(answer.rfind(c.expected, 0), 0u) << answer;
  }

  Plugin plugin({closed, test_key()});
  EXPECT_EQ(plugin.call("plugin:updater|download_and_install", {{"rid", 5}, {"onEvent", "update-1"}}),
            "Unknown update 5");
  // Update 5 is just as unknown here, yet the channel is refused, so the channel name is checked
  // before the update is looked up.
  EXPECT_EQ(plugin.call("plugin:updater|download_and_install", {{"rid", 5}, {"onEvent", "a b"}}),
            "Invalid progress channel: a b");
}

}  // namespace
}  // namespace halvore::updater

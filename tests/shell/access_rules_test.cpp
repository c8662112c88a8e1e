/*
 * Checks which window labels may call which plugin commands under the project's own capabilities
 * file, and the matching helpers on their own. The file is parsed into AccessRules, and check()
 * answers with a decision: a flag, an error text and the address patterns that come with the
 * grant. Those patterns are not applied by check(), which sees no address; the caller has to run
 * address_matches over them.
 */
#include "shell/access_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace halvore::shell {
namespace {

// Reads the real configuration, so editing a grant there can fail these tests without any code
// change.
AccessRules shipped_rules() {
  std::ifstream in(std::string(HALVORE_SOURCE_DIR) + "/config/capabilities.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return AccessRules::from_json(json::parse(ss.str()));
}

TEST(AccessRules, GrantsByWindowLabel) {
  AccessRules rules = shipped_rules();
  struct Case {
    std::string command, label, error;  // empty error: allowed
  };
  // A label without the grant gets the same refusal whether its window is known or not, while a
  // plugin that does not exist has its own message.
  const std::vector<Case> cases = {
      {"plugin:sql|select", "main", ""},
      {"plugin:sql|execute", "dashboard", ""},
      {"plugin:sql|select", "capture-overlay-3", "Command plugin:sql|select not allowed by ACL"},
      {"plugin:sql|select", "stranger", "Command plugin:sql|select not allowed by ACL"},
      {"plugin:event|emit", "capture-overlay-3", ""},
      {"plugin:event|listen", "capture-overlay-0", ""},
      {"plugin:window|start_dragging", "main", ""},
      {"plugin:window|start_dragging", "capture-overlay-3", "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:window|inner_size", "capture-overlay-12", ""},
      {"plugin:window|set_position", "main", ""},
      {"plugin:window|set_position", "dashboard", "Command plugin:window|set_position not allowed by ACL"},
      {"plugin:window|set_position", "capture-overlay-0", "Command plugin:window|set_position not allowed by ACL"},
      {"plugin:window|set_size", "main", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:machine-id|get", "main", "Command plugin:machine-id|get not allowed by ACL"},
      {"plugin:process|restart", "main", ""},
      {"plugin:process|restart", "dashboard", ""},
      {"plugin:process|restart", "capture-overlay-1", "Command plugin:process|restart not allowed by ACL"},
      {"plugin:updater|check", "capture-overlay-1", "Command plugin:updater|check not allowed by ACL"},
      {"plugin:keychain|get_item", "dashboard", ""},
      {"plugin:nope|x", "main", "plugin nope not found"},
      {"plugin:event|emit", "", "Command plugin:event|emit not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label);
    AccessDecision d = rules.check(c.command, c.label);
    // The flag and the text must agree: an allowed command carries no error.
    EXPECT_EQ(d.allowed, c.error.empty());
    EXPECT_EQ(d.error, c.error);
  }
}

TEST(AccessRules, AddressRulesTravelWithTheGrant) {
  AccessRules rules = shipped_rules();
  AccessDecision opener = rules.check("plugin:opener|open_url", "main");
  ASSERT_TRUE(opener.allowed);
  // One matching pattern is enough; an address that matches none is refused, which is how file:
  // and javascript: fall out.
  auto allowed = [&](const std::string& url) {
    for (const auto& p : opener.allow) {
      if (address_matches(p, url)) return true;
    }
    return false;
  };
  EXPECT_TRUE(allowed("https://example.com/a/b?c"));
  EXPECT_TRUE(allowed("mailto:someone@example.com"));
  EXPECT_FALSE(allowed("file:///etc/passwd"));
  EXPECT_FALSE(allowed("javascript:alert(1)"));
}

TEST(AccessRules, PatternsAndNames) {
  // The star may stand for nothing, but the hyphen before it is required. Without a star the whole
  // label must be equal.
  EXPECT_TRUE(label_matches("capture-overlay-*", "capture-overlay-"));
  EXPECT_FALSE(label_matches("capture-overlay-*", "capture-overlay"));
  EXPECT_FALSE(label_matches("main", "main2"));
  // Here ** spans the slash in a/b. The scheme is compared literally, so an http pattern does not
  // cover https.
  EXPECT_TRUE(address_matches("http://**", "http://a/b"));
  EXPECT_FALSE(address_matches("http://*", "https://a"));
  EXPECT_EQ(split_plugin_command("plugin:sql|select")->first, "sql");
  // Both the plugin: prefix and the bar are needed; otherwise there is no result.
  EXPECT_FALSE(split_plugin_command("plugin:sql").has_value());
  EXPECT_FALSE(split_plugin_command("get_app_version").has_value());
}

}  // namespace
}  // namespace halvore::shell

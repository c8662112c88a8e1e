// Which plugin commands each window may invoke. Rules grant commands of a
// plugin to windows by label pattern ("capture-overlay-*" matches any rest);
// some grants carry address patterns that the plugin itself applies.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace halvore::shell {

struct AccessDecision {
  bool allowed = false;
  std::string error;               // the refusal text when not allowed
  std::vector<std::string> allow;  // address patterns of the granting rule
};

class AccessRules {
 public:
  // Reads the rules document (see config/capabilities.json). Throws
  // json::Error when it is malformed.
  static AccessRules from_json(const json::Value& doc);

  bool plugin_registered(std::string_view plugin) const { return plugins_.count(std::string(plugin)) != 0; }

  // `command` is the full name as invoked ("plugin:sql|select").
  AccessDecision check(std::string_view command, std::string_view window_label) const;

 private:
  struct Grant {
    std::string plugin;
    std::set<std::string> commands;
    std::vector<std::string> allow;
  };
  struct Capability {
    std::vector<std::string> windows;
    std::vector<Grant> grants;
  };
  std::set<std::string> plugins_;
  std::vector<Capability> capabilities_;
};

// Splits "plugin:<plugin>|<command>"; nullopt for any other name.
std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view name);

// Label patterns: "*" at the end matches any rest.
bool label_matches(std::string_view pattern, std::string_view label);

// Address patterns: "*" matches any run of characters.
bool address_matches(std::string_view pattern, std::string_view address);

}  // namespace halvore::shell

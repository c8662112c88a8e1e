/*
 * Decides whether a window may invoke a plugin command. from_json loads the registered plugins and
 * the capabilities once; check then splits the command name, looks the plugin up, and walks the
 * capabilities whose window patterns match the label until a grant names the command. Whatever no
 * grant covers is refused.
 */
#include "shell/access_rules.hpp"

namespace halvore::shell {

std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view name) {
  constexpr std::string_view PREFIX = "plugin:";
  if (!name.starts_with(PREFIX)) return std::nullopt;
  auto rest = name.substr(PREFIX.size());
  // Splits at the first bar, so a later one stays in the command: "plugin:a|b|c" gives "a" and
  // "b|c". Either part may be empty.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)));
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // A lone "*" matches every label; a star anywhere but at the end is an ordinary character.
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

bool address_matches(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries from there. With "a*c" against
      // "abc", the star first takes nothing, "c" fails on "b", and the retry at "c" matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AccessRules AccessRules::from_json(const json::Value& doc) {
  AccessRules rules;
  for (const auto& p : doc.at("plugins")) rules.plugins_.insert(p.get<std::string>());
  for (const auto& c : doc.at("capabilities")) {
    Capability cap;
    cap.windows = c.at("windows").get<std::vector<std::string>>();
    for (const auto& g : c.at("permissions")) {
      Grant grant;
      grant.plugin = g.at("plugin").get<std::string>();
      for (const auto& cmd : g.at("commands")) grant.commands.insert(cmd.get<std::string>());
      // Optional, unlike the other members; without it the grant carries no address patterns.
      if (g.contains("allow")) grant.allow = g.at("allow").get<std::vector<std::string>>();
      cap.grants.push_back(std::move(grant));
    }
    rules.capabilities_.push_back(std::move(cap));
  }
  return rules;
}

AccessDecision AccessRules::check(std::string_view command, std::string_view window_label) const {
  AccessDecision refused{false, "Command " + std::string(command) + " not allowed by ACL", {}};
  auto parts = split_plugin_command(command);
  if (!parts) return refused;
  const auto& [plugin, name] = *parts;
  if (!plugin_registered(plugin)) return {false, "plugin " + plugin + " not found", {}};
  for (const auto& cap : capabilities_) {
    bool window_ok = false;
    for (const auto& w : cap.windows) window_ok = window_ok || label_matches(w, window_label);
    if (!window_ok) continue;
    for (const auto& g : cap.grants) {
      // The first grant that fits decides, in document order: address patterns of later grants for
      // the same command are not merged in.
      if (g.plugin == plugin && g.commands.count(name)) return {true, {}, g.allow};
    }
  }
  return refused;
}

}  // namespace halvore::shell

// The one reader of environment variables. Code that reads a variable does so
// through an `Environment`: the program uses `Environment::process()`, tests
// give one over a fixed table, so that no test needs to change the real
// environment.
//
// The rules differ between variables on purpose (each keeps the meaning it is
// documented with); the helpers below name them:
//   raw          any bytes, as set
//   text         valid UTF-8 only; a value that is not counts as unset
//   is_on        exactly "1", or "true" in any letter case (not trimmed)
//   is_off_word  "0", "no", "off" or "false" in any letter case, trimmed
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvore::env {

class Environment {
 public:
  // The value of a variable, or nothing when it is unset.
  using Lookup = std::function<std::optional<std::string>(const char* name)>;

  explicit Environment(Lookup lookup);

  // The process's own environment, read anew at every call.
  static const Environment& process();
  // A fixed table of variables (for tests).
  static Environment fixed(std::map<std::string, std::string> variables);

  std::optional<std::string> raw(const char* name) const;
  std::optional<std::string> text(const char* name) const;

  // text(name), else `fallback` (unset or not valid UTF-8; an empty value is
  // kept).
  std::string text_or(const char* name, std::string_view fallback) const;
  // raw(name), else `fallback` when unset or empty.
  std::string non_empty_or(const char* name, std::string_view fallback) const;

  // Whether the variable is set and is_on_word() holds for its value.
  bool is_on(const char* name) const;

 private:
  Lookup lookup_;
};

// Exactly "1", or "true" in any ASCII letter case; no trimming.
bool is_on_word(std::string_view value);

// "0", "no", "off" or "false" in any ASCII letter case, once ASCII white space
// is trimmed from both ends.
bool is_off_word(std::string_view value);

}  // namespace halvore::env

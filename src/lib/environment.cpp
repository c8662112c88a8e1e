/*
 * Reads environment variables through a replaceable lookup function, so the same methods serve the
 * process environment and a fixed map. The accessors build on raw and differ in what they treat as
 * absent, and two free functions decide which words count as on or off.
 */
#include "lib/environment.hpp"

#include <cstdlib>
#include <utility>

#include "lib/text.hpp"

namespace halvore::env {

Environment::Environment(Lookup lookup) : lookup_(std::move(lookup)) {}

const Environment& Environment::process() {
  // Never destroyed: threads that log while the program exits still read it.
  static const Environment* env = new Environment([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
  return *env;
}

Environment Environment::fixed(std::map<std::string, std::string> variables) {
  return Environment([vars = std::move(variables)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

// An empty lookup makes every variable unset; calling an empty std::function would throw.
std::optional<std::string> Environment::raw(const char* name) const { return lookup_ ? lookup_(name) : std::nullopt; }

std::optional<std::string> Environment::text(const char* name) const {
  std::optional<std::string> v = raw(name);
  if (v && !halvore::text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::string Environment::text_or(const char* name, std::string_view fallback) const {
  std::optional<std::string> v = text(name);
  return v ? *v : std::string(fallback);
}

// Unlike text_or, this replaces a variable that is set but empty, and it does not check for UTF-8.
std::string Environment::non_empty_or(const char* name, std::string_view fallback) const {
  std::optional<std::string> v = raw(name);
  return v && !v->empty() ? *v : std::string(fallback);
}

bool Environment::is_on(const char* name) const {
  std::optional<std::string> v = raw(name);
  return v && is_on_word(*v);
}

// Not the opposite of is_off_word: "yes" is neither on nor off, and only the off test trims first.
bool is_on_word(std::string_view value) { return value == "1" || text::ascii_lower(value) == "true"; }

bool is_off_word(std::string_view value) {
  std::string v = text::ascii_lower(text::trim_ascii(value));
  return v == "0" || v == "no" || v == "off" || v == "false";
}

}  // namespace halvore::env

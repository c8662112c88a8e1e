#include "native_stt/native_stt.hpp"

#include <cstdlib>

#include "app_log/log.hpp"

namespace halvore::native_stt {
namespace {
constexpr std::string_view LOG_TARGET = "halvore_lib::native_stt";
}

namespace debug {

bool enabled_by(std::optional<std::string_view> value) {
  if (!value) return false;
  if (*value == "1") return true;
  if (value->size() != 4) return false;
  constexpr std::string_view TRUE_TEXT = "true";
  for (size_t i = 0; i < 4; ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != TRUE_TEXT[i]) return false;
  }
  return true;
}

bool enabled() {
  // Only "1" and ASCII spellings of "true" turn it on, so a value that is not
  // valid UTF-8 is off without further checks.
  static const bool value = [] {
    const char* raw = std::getenv("HALVORE_NATIVE_STT_DEBUG");
    return enabled_by(raw ? std::optional<std::string_view>(raw) : std::nullopt);
  }();
  return value;
}

}  // namespace debug

void report(std::string_view message) {
  const std::string line = "[native-stt] " + std::string(message);
  app_log::warn(LOG_TARGET, line);
  if (debug::enabled()) app_log::stderr_line(line);
}

std::string start_capture_unavailable() {
  report(UNAVAILABLE_TEXT);
  return std::string(UNAVAILABLE_TEXT);
}

}  // namespace halvore::native_stt

#include "native_stt/native_stt.hpp"

#include "app_log/log.hpp"
#include "lib/environment.hpp"

namespace halvore::native_stt {
namespace {
constexpr std::string_view LOG_TARGET = "halvore_lib::native_stt";
}

namespace debug {

bool enabled_by(std::optional<std::string_view> value) { return value && env::is_on_word(*value); }

bool enabled() {
  // Only "1" and ASCII spellings of "true" turn it on, so a value that is not
  // valid UTF-8 is off without further checks.
  static const bool value = env::Environment::process().is_on("HALVORE_NATIVE_STT_DEBUG");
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

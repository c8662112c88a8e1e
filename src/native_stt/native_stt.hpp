// On-device speech recognition. This platform has no on-device engine: the
// module only tells the front end so, which then falls back to the cloud.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/json.hpp"

namespace halvore::native_stt {

// One language an on-device engine could recognise. Never produced here.
struct NativeSttLocale {
  std::string id;     // a language tag
  std::string label;  // its display name
};

inline constexpr std::string_view UNAVAILABLE_TEXT =
    "On-device speech recognition is unavailable on this platform. Switch to Halvore Cloud or Automatic.";

namespace debug {

// Whether a value of HALVORE_NATIVE_STT_DEBUG turns the copy on standard
// error on: exactly "1", or "true" in any letter case, not trimmed. An unset
// variable (no value) is off.
bool enabled_by(std::optional<std::string_view> value);

// Read from the environment on first use, then never again.
bool enabled();

}  // namespace debug

// Writes "[native-stt] {message}" as a warning to the log, and to standard
// error as well when the debug switch is on.
void report(std::string_view message);

// The answer to `start_native_stt_capture` on this platform: reports the
// unavailability and returns its text, which the command fails with.
std::string start_capture_unavailable();

}  // namespace halvore::native_stt

namespace halvore::json {
template <>
struct Record<native_stt::NativeSttLocale> {
  static constexpr std::string_view name = "NativeSttLocale";
  static constexpr auto fields = std::tuple{
      field("id", &native_stt::NativeSttLocale::id),
      field("label", &native_stt::NativeSttLocale::label),
  };
};
}  // namespace halvore::json

// The app's own URL scheme and origin: app pages, and only they, are served
// from here and may call into the program.
#pragma once

#include <string_view>

namespace halvore::shell {

inline constexpr std::string_view SCHEME = "halvore";
inline constexpr std::string_view ORIGIN = "halvore://localhost";

// True when `uri` belongs to the app's own origin.
inline bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(ORIGIN)) return false;
  auto rest = uri.substr(ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace halvore::shell

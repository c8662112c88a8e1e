// Whether screen capture works at all, and what the capture facility sees:
// the answers the page uses to word its hints when a screenshot fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "capture/facility.hpp"
#include "lib/json.hpp"

namespace halvore::capture {

// Lines of the best-ranked windows in the report.
inline constexpr size_t TOP_WINDOW_LINES = 8;

struct ScreenCaptureDebugInfo {
  std::string executable_path;
  bool cgpreflight = false;
  std::optional<bool> tcc_screen_capture;
  std::optional<bool> tcc_audio_capture;
  bool monitor_capture_ok = false;
  uint64_t window_count = 0;
  uint64_t capturable_window_count = 0;
  std::optional<std::string> frontmost_app;
  std::vector<std::string> top_windows;

  static constexpr std::string_view record_name = "ScreenCaptureDebugInfo";
  static constexpr auto record_fields() {
    using S = ScreenCaptureDebugInfo;
    return std::tuple{json::field("executable_path", &S::executable_path),
                      json::field("cgpreflight", &S::cgpreflight),
                      json::field("tcc_screen_capture", &S::tcc_screen_capture),
                      json::field("tcc_audio_capture", &S::tcc_audio_capture),
                      json::field("monitor_capture_ok", &S::monitor_capture_ok),
                      json::field("window_count", &S::window_count),
                      json::field("capturable_window_count", &S::capturable_window_count),
                      json::field("frontmost_app", &S::frontmost_app),
                      json::field("top_windows", &S::top_windows)};
  }
};

// Captures the primary monitor (the first one when none is primary) once and
// drops the picture: true when that worked. Never throws.
bool probe_screen_capture_access(CaptureFacility& facility);

// Never throws. `executable` is the running program's path, read by the caller.
ScreenCaptureDebugInfo get_screen_capture_debug_info(CaptureFacility& facility, std::string executable_path);

// The running program's path with invalid UTF-8 replaced, or "unknown".
std::string executable_path();

// A text in double quotes for a diagnostic line: quote and backslash
// escaped, \n \r \t \0 for those controls, \u{hex} for other controls,
// characters that are not printable and combining marks.
std::string debug_quote(std::string_view utf8);

// "id=7 app=\"firefox\" title=\"Docs\" 1280x720"
std::string window_line(const WindowInfo& window);

}  // namespace halvore::capture

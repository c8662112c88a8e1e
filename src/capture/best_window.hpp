// The screenshot of "the application with the question": the desktop's
// windows without system surfaces, our own windows and minimized or tiny
// ones, largest first, captured in that order until one capture succeeds.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "capture/encode.hpp"
#include "capture/facility.hpp"
#include "lib/json.hpp"

namespace halvore::capture {

inline constexpr uint32_t MIN_WINDOW_WIDTH = 200;
inline constexpr uint32_t MIN_WINDOW_HEIGHT = 120;

// Application names never captured, compared whole with ASCII letters taken
// without case. "halvore" is our own windows' class name.
inline constexpr std::string_view SKIPPED_APPS[] = {
    "dock",      "control center",      "vostrel",     "systemuiserver", "halvore", "Corvella",
    "spotlight", "Notification Center", "loginwindow", "window server",
};

inline constexpr std::string_view NO_CAPTURABLE_WINDOWS = "No capturable windows found";

struct ActiveWindowCapture {
  std::string image_base64;
  std::string app_name;
  std::string title;
  bool fallback = false;

  static constexpr std::string_view record_name = "ActiveWindowCapture";
  static constexpr auto record_fields() {
    return std::tuple{json::field("image_base64", &ActiveWindowCapture::image_base64),
                      json::field("app_name", &ActiveWindowCapture::app_name),
                      json::field("title", &ActiveWindowCapture::title),
                      json::field("fallback", &ActiveWindowCapture::fallback)};
  }
};

bool should_skip_window(const WindowInfo& window);

// The capturable windows, largest area first; equal areas keep the
// facility's order.
std::vector<WindowInfo> rank_windows(std::vector<WindowInfo> windows);

// Lists, ranks, captures and encodes. Throws CommandError with the text the
// page shows. Blocks: call it on the blocking pool.
ActiveWindowCapture capture_active_window_to_base64_inner(CaptureFacility& facility, const EncodeOptions& options = {});

}  // namespace halvore::capture

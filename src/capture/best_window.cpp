/*
 * Picks the window to screenshot and returns its picture as text. The listed windows are filtered
 * and ranked by area, then captured in turn until one succeeds; a window that cannot be captured
 * is passed over, and its reason is kept for the final error.
 */
#include "capture/best_window.hpp"

#include <algorithm>

#include "lib/dispatcher.hpp"

namespace halvore::capture {

namespace {

// Folds ASCII letters only and compares whole names: "Dock" matches "dock", "Docker" does not.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The minimum sizes are inclusive: 200 x 120 is kept, 199 x 120 is skipped.
bool should_skip_window(const WindowInfo& window) {
  const bool listed = std::any_of(std::begin(SKIPPED_APPS), std::end(SKIPPED_APPS),
                                  [&](std::string_view name) { return same_name(window.app_name, name); });
  return listed || window.minimized || window.width < MIN_WINDOW_WIDTH || window.height < MIN_WINDOW_HEIGHT;
}

// Areas are computed in 64 bits, since 70000 x 70000 would already overflow 32.
std::vector<WindowInfo> rank_windows(std::vector<WindowInfo> windows) {
  std::erase_if(windows, should_skip_window);
  std::stable_sort(windows.begin(), windows.end(), [](const WindowInfo& a, const WindowInfo& b) {
    return uint64_t{a.width} * a.height > uint64_t{b.width} * b.height;
  });
  return windows;
}

ActiveWindowCapture capture_active_window_to_base64_inner(CaptureFacility& facility, const EncodeOptions& options) {
  std::vector<WindowInfo> windows;
  try {
    windows = facility.list_windows();
  } catch (const FacilityError& e) {
    throw CommandError(std::string("Failed to list windows: ") + e.what());
  }
  // This text stands if no window passes the filter; otherwise the latest capture failure replaces
  // it, and earlier ones are not reported.
  std::string last_failure(NO_CAPTURABLE_WINDOWS);
  for (const WindowInfo& window : rank_windows(std::move(windows))) {
    RgbaImage image;
    try {
      image = facility.capture_window(window);
    } catch (const FacilityError& e) {
      last_failure = std::string("Failed to capture window: ") + e.what();
      continue;
    }
    // An encoding failure is the answer as it is: the next window is not
    // tried.
    std::string text = encode_rgba_to_base64(image.view(), options);
    return {std::move(text), window.app_name, window.title, false};
  }
  throw CommandError(
      "Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then "
      "press Screenshot. (" +
      last_failure + ")");
}

}  // namespace halvore::capture

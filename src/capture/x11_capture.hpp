// The capture facility over X11 (xcb). Every call opens its own connection to
// the display named by DISPLAY, so calls from several threads never share
// one. Windows: the window manager's client list (_NET_CLIENT_LIST), or the
// root window's mapped children when no window manager runs; the title is
// WM_NAME, the application name the first non-empty part of WM_CLASS, and a
// window is minimized while its _NET_WM_STATE holds _NET_WM_STATE_HIDDEN.
// Monitors come from RandR; pictures through MIT-SHM when the server offers
// it, else through plain GetImage.
#pragma once

#include <optional>
#include <string>

#include "capture/facility.hpp"

namespace halvore::capture {

class X11Facility : public CaptureFacility {
 public:
  // `display` overrides DISPLAY (tests).
  explicit X11Facility(std::optional<std::string> display = std::nullopt) : display_(std::move(display)) {}

  std::vector<WindowInfo> list_windows() override;
  RgbaImage capture_window(const WindowInfo& window) override;
  std::vector<MonitorInfo> list_monitors() override;
  RgbaImage capture_monitor(const MonitorInfo& monitor) override;

 private:
  std::optional<std::string> display_;
};

// The program's facility.
CaptureFacility& system_facility();

}  // namespace halvore::capture

// The capture facility over X11 (xcb). Every call opens its own connection to
// the display named by DISPLAY, so calls from several threads never share
// one. Windows: the window manager's client list (_NET_CLIENT_LIST), or the
// root window's mapped children when no window manager runs; the title is
// WM_NAME, the application name the first non-empty part of WM_CLASS, and a
// window is minimized while its _NET_WM_STATE holds _NET_WM_STATE_HIDDEN.
// Monitors come from RandR; pictures through MIT-SHM when the server offers
// it, else through plain GetImage.
//
// The probe captures a whole monitor before every screenshot, and most of a
// capture's cost was the kernel's: a fresh shared segment for every picture,
// faulted in page by page on both sides. So the connection that took the last
// picture keeps its segment (the size of the largest picture so far) for the
// next one; a call that finds it in use, or broken, makes its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/facility.hpp"

namespace halvore::capture {

class X11Facility : public CaptureFacility {
 public:
  // `display` overrides DISPLAY (tests).
  explicit X11Facility(std::optional<std::string> display = std::nullopt);
  ~X11Facility() override;
  X11Facility(const X11Facility&) = delete;
  X11Facility& operator=(const X11Facility&) = delete;

  std::vector<WindowInfo> list_windows() override;
  RgbaImage capture_window(const WindowInfo& window) override;
  std::vector<MonitorInfo> list_monitors() override;
  RgbaImage capture_monitor(const MonitorInfo& monitor) override;

 private:
  struct PictureLink;
  std::unique_ptr<PictureLink> take_link();
  void keep_link(std::unique_ptr<PictureLink> link);
  RgbaImage capture_with(const std::function<RgbaImage(PictureLink&)>& capture);

  std::optional<std::string> display_;
  std::mutex link_mutex_;
  std::unique_ptr<PictureLink> idle_link_;
};

// The program's facility.
CaptureFacility& system_facility();

}  // namespace halvore::capture

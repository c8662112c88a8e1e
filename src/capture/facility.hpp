// What screenshots need from the window system: the desktop's top-level
// windows and monitors, and a picture of one of each. The X11 facility is the
// program's; tests give their own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace halvore::capture {

// The window system refused or could not be reached; what() says why.
class FacilityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WindowInfo {
  uint32_t id = 0;
  std::string title;     // valid UTF-8
  std::string app_name;  // valid UTF-8
  uint32_t width = 0;
  uint32_t height = 0;
  bool minimized = false;
};

struct MonitorInfo {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
};

class CaptureFacility {
 public:
  virtual ~CaptureFacility() = default;
  // Every top-level window, in the window system's own order.
  virtual std::vector<WindowInfo> list_windows() = 0;
  // The window's current contents at its listed size, opaque.
  virtual RgbaImage capture_window(const WindowInfo& window) = 0;
  // Every monitor, in the window system's own order.
  virtual std::vector<MonitorInfo> list_monitors() = 0;
  virtual RgbaImage capture_monitor(const MonitorInfo& monitor) = 0;
  // All four throw FacilityError.
};

}  // namespace halvore::capture

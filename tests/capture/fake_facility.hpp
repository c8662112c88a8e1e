// A capture facility for tests: windows and monitors as the test lists them,
// pictures filled with one colour per window, failures on request, and a
// record of what was captured.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/facility.hpp"

namespace halvore::testing_support {

class FakeFacility : public capture::CaptureFacility {
 public:
  std::vector<capture::WindowInfo> windows;
  std::vector<capture::MonitorInfo> monitors;
  std::optional<std::string> list_windows_error;
  std::optional<std::string> list_monitors_error;
  std::map<uint32_t, std::string> capture_errors;  // window id -> facility text
  std::function<void()> throw_other;               // thrown inside capture_window when set
  std::map<int32_t, std::string> monitor_errors;   // monitor x -> facility text
  // The picture of a monitor; filled with red 0 when unset.
  std::function<capture::RgbaImage(const capture::MonitorInfo&)> monitor_picture;

  std::vector<uint32_t> captured_windows;
  std::vector<capture::MonitorInfo> captured_monitors;

  std::vector<capture::WindowInfo> list_windows() override {
    if (list_windows_error) throw capture::FacilityError(*list_windows_error);
    return windows;
  }
  capture::RgbaImage capture_window(const capture::WindowInfo& w) override {
    captured_windows.push_back(w.id);
    if (throw_other) throw_other();
    if (auto it = capture_errors.find(w.id); it != capture_errors.end()) throw capture::FacilityError(it->second);
    return filled(w.width, w.height, static_cast<uint8_t>(w.id));
  }
  std::vector<capture::MonitorInfo> list_monitors() override {
    if (list_monitors_error) throw capture::FacilityError(*list_monitors_error);
    return monitors;
  }
  capture::RgbaImage capture_monitor(const capture::MonitorInfo& m) override {
    captured_monitors.push_back(m);
    if (auto it = monitor_errors.find(m.x); it != monitor_errors.end()) throw capture::FacilityError(it->second);
    if (monitor_picture) return monitor_picture(m);
    return filled(m.width, m.height, 0);
  }

  // Red = the window id's low byte.
  static capture::RgbaImage filled(uint32_t w, uint32_t h, uint8_t red) {
    capture::RgbaImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255)};
    for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = red;
    return image;
  }
};

}  // namespace halvore::testing_support

// Area selection: every monitor frozen into an image, one transparent
// selection window over each, and the rectangle the page sends cut out of
// that monitor's image and encoded. The windows are made through
// `OverlayHost`, so the order of steps, the texts and the crop are tested
// without a desktop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "capture/facility.hpp"
#include "capture/image.hpp"
#include "lib/dispatcher.hpp"
#include "lib/json.hpp"

namespace halvore::capture {

inline constexpr std::string_view OVERLAY_LABEL_PREFIX = "capture-overlay-";
inline constexpr std::string_view OVERLAY_TITLE = "Screen Capture";

// The open area selection. One for the process.
struct CaptureState {
  std::mutex images_mutex;
  std::map<size_t, RgbaImage> images;  // monitor index -> frozen picture
  std::atomic<bool> selection_active{false};
};

// The rectangle a selection page sends, in pixels of its monitor's image.
struct SelectionCoords {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  static constexpr std::string_view record_name = "SelectionCoords";
  static constexpr auto record_fields() {
    return std::tuple{json::field("x", &SelectionCoords::x), json::field("y", &SelectionCoords::y),
                      json::field("width", &SelectionCoords::width), json::field("height", &SelectionCoords::height)};
  }
};

struct SelectionArgs {
  SelectionCoords coords;
  uint64_t monitorIndex = 0;

  static constexpr std::string_view record_name = "SelectionArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("coords", &SelectionArgs::coords),
                      json::field("monitorIndex", &SelectionArgs::monitorIndex)};
  }
};

// One monitor as the window system lays it out for windows.
struct LayoutMonitor {
  uint32_t width = 0;  // physical
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  double scale_factor = 1;
};

// Logical units.
struct OverlayGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct OverlaySpec {
  std::string label;
  OverlayGeometry geometry;
  bool content_protected = false;
};

// The window side of an area selection. Building waits for the window; the
// other requests are queued for the window system and never fail here.
class OverlayHost {
 public:
  virtual ~OverlayHost() = default;
  // Throws std::exception with the window system's text.
  virtual std::vector<LayoutMonitor> monitor_layout() = 0;
  virtual bool stealth_enabled() = 0;
  // Throws std::exception with the reason (a label still in use among them).
  virtual void build_overlay(const OverlaySpec& spec) = 0;
  // Every window whose label begins with OVERLAY_LABEL_PREFIX.
  virtual void destroy_overlays() = 0;
  virtual void show(const std::string& label) = 0;
  virtual void set_always_on_top(const std::string& label) = 0;
  // Nothing when no window has the label.
  virtual void focus(const std::string& label) = 0;
  // Throws std::exception when the event cannot be sent.
  virtual void emit(const std::string& name, const json::Value& payload) = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

std::string overlay_label(size_t monitor_index);

// The block of the image the rectangle covers, clamped into the image; at
// least 1 x 1 for a non-empty image and a non-empty rectangle.
struct CropRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
CropRect clamp_selection(const SelectionCoords& coords, uint32_t image_width, uint32_t image_height);
RgbaImage crop(const RgbaImage& image, const CropRect& rect);

// Where overlay `index` goes: the layout entry at the same position, divided
// by its scale factor, or the captured monitor itself when the layout is
// shorter.
OverlayGeometry overlay_geometry(size_t index, const MonitorInfo& captured, const std::vector<LayoutMonitor>& layout);

// The three commands' bodies. Failures throw CommandError with the page's text.
void start_screen_capture(CaptureFacility& facility, CaptureState& state, OverlayHost& host);
std::string capture_selected_area(CaptureState& state, OverlayHost& host, const SelectionCoords& coords,
                                  uint64_t monitor_index);
void close_overlay_window(CaptureState& state, OverlayHost& host);

// `host` gives the program's window side; null when no shell runs, when the
// commands that need windows answer "Windows are not available".
void register_area_selection_commands(CommandTable& table, CaptureFacility& facility, CaptureState& state,
                                      std::function<OverlayHost*(const CallContext&)> host);

}  // namespace halvore::capture

// The window plugin: what a page may ask about its own window (position, size,
// monitors, flags), and the few things it may ask of it (start a drag, toggle
// maximised, move it). Every command acts on the calling window. The records
// and the choices between monitors are worked out here over `WindowPlatform`,
// so they are tested without a desktop; the GTK side is
// shell/window_platform_gtk.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"

namespace halvore::shell {

// Physical pixels.
struct Rect {
  int x = 0, y = 0;
  int width = 0, height = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  Rect geometry;   // physical, in the virtual screen
  Rect work_area;  // the part not taken by panels
  double scale_factor = 1;
  bool primary = false;
};

// One window's state as the window system reports it now.
struct WindowFacts {
  std::string title;
  Rect outer;  // the frame, decorations included
  Rect inner;  // the client area
  double scale_factor = 1;
  bool always_on_top = false;
  bool closable = true;
  bool decorated = true;
  bool enabled = true;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = true;
  bool maximized = false;
  bool minimizable = true;
  bool minimized = false;
  bool resizable = true;
  bool visible = false;
};

// The desktop's preference for dark or light widgets.
struct ThemeHints {
  bool prefer_dark = false;
  std::string theme_name;  // e.g. "Adwaita", "Adwaita:dark", "Yaru-dark"
};

// The window system. Main thread only. Failures throw CommandError with the
// text the page sees.
class WindowPlatform {
 public:
  virtual ~WindowPlatform() = default;
  virtual std::vector<std::string> labels() const = 0;
  // Nothing when no window has that label.
  virtual std::optional<WindowFacts> facts(const std::string& label) const = 0;
  // In the display's order; empty when it reports none.
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::pair<int, int> cursor_position() const = 0;  // physical
  virtual ThemeHints theme_hints() const = 0;
  // Moves the window with the pointer for as long as the button pressed now
  // stays down; nothing when no button is down.
  virtual void start_dragging(const std::string& label) = 0;
  virtual void toggle_maximize(const std::string& label) = 0;
  virtual void set_position(const std::string& label, int x, int y) = 0;  // physical
};

// The records as pages read them.
json::Value position_json(int x, int y);
json::Value size_json(int width, int height);
json::Value monitor_json(const MonitorInfo& monitor);

// The monitor that holds the point (edges: left and top inside, right and
// bottom outside); nothing when none does.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, int x, int y);
// The monitor that shares the most area with the rectangle (the first of
// equals); nothing when the rectangle lies on none.
std::optional<MonitorInfo> monitor_for(const std::vector<MonitorInfo>& monitors, const Rect& rect);

// "dark" when the desktop prefers dark widgets or its theme is a dark one,
// else "light".
std::string theme_of(const ThemeHints& hints);

// `platform` answers for the windows while the program runs; null (no
// desktop) answers every command with "Windows are not available".
void register_window_plugin(CommandTable& plugins, std::function<WindowPlatform*(const CallContext&)> platform);

}  // namespace halvore::shell

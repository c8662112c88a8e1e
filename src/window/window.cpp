/*
 * Places the overlay, moves and resizes windows, and shows or hides the dashboard, all through a
 * WindowBackend passed in by the caller. The command handlers registered at the end fetch the
 * process-wide backend on each call and hand it to these functions together with the decoded
 * arguments. Inside the command functions a window system failure is rethrown as a CommandError
 * with a prefix naming the step that failed. The start-up placement instead lets WindowError
 * through, and the overlay's visibility check only logs it.
 */
#include "window/window.hpp"

#include "app_log/log.hpp"
#include "lib/text.hpp"
#include "overlay_debug/overlay_debug.hpp"

namespace halvore::window {

namespace {

// Not owned here: whoever sets it must keep the backend alive, or set null again, for as long as
// commands can run.
WindowBackend* g_backend = nullptr;

// Looked up when a command runs, not when it is registered, so the command table can be filled
// before a backend exists. Until then a call ends in a CommandError instead of a null dereference.
WindowBackend& require_backend() {
  if (g_backend == nullptr) throw CommandError("Windows are not available");
  return *g_backend;
}

// Used only for log lines, so a failed query becomes "None" and cannot stop the show call between
// the two log lines.
std::string visibility_text(WindowHandle& w) {
  try {
    return w.is_visible() ? "Some(true)" : "Some(false)";
  } catch (const WindowError&) {
    return "None";
  }
}

// Runs one window operation and puts the prefix before the window system's text: "Failed to focus
// window: " plus "no such window" gives "Failed to focus window: no such window". Exceptions other
// than WindowError pass through unchanged.
template <class F>
void step(const std::string& prefix, F&& f) {
  try {
    f();
  } catch (const WindowError& e) {
    throw CommandError(prefix + e.what());
  }
}

}  // namespace

WindowBackend* backend() { return g_backend; }
void set_backend(WindowBackend* b) { g_backend = b; }

void setup_main_window(WindowBackend& backend) {
  WindowHandle* w = backend.find("main");
  // The label "halvore" is tried second, then the first window in the table's order; only an empty
  // table is an error.
  if (w == nullptr) w = backend.find("halvore");
  if (w == nullptr) {
    auto all = backend.all();
    if (all.empty()) throw WindowError("No window found");
    w = all.front();
  }
  std::optional<Monitor> monitor = backend.primary_monitor();
  // Without a primary monitor the window stays where it is, and this is not treated as a failure.
  if (!monitor) return;
  // Both sizes are physical pixels, so no scale is applied. A monitor at x 1920 and 2560 wide with
  // a window 600 wide gives 1920 + (2560 - 600) / 2 = 2900.
  auto [width, height] = w->outer_size();
  (void)height;
  // Centred on the primary monitor's own area, so that a primary monitor to
  // the right of another still gets the overlay.
  int32_t x = monitor->x + (monitor->width - width) / 2;
  int32_t y = monitor->y + 54;
  w->set_position(x, y);
}

void ensure_main_overlay_visible(WindowBackend& backend) {
  WindowHandle* w = backend.find("main");
  if (w == nullptr) {
    app_log::stderr_line("Main overlay window not found during visibility ensure");
    overlay_debug::log("ensure_main_overlay_visible: main window not found");
    return;
  }
  overlay_debug::log("ensure_main_overlay_visible: visible_before=" + visibility_text(*w));
  try {
    // A failure is logged and not rethrown, and the state afterwards is still logged.
    w->show();
  } catch (const WindowError& e) {
    app_log::stderr_line(std::string("Failed to show main overlay window: ") + e.what());
    overlay_debug::log(std::string("ensure_main_overlay_visible: window.show failed: ") + e.what());
  }
  overlay_debug::log("ensure_main_overlay_visible: visible_after=" + visibility_text(*w));
}

// Surrounding blanks go first, so " settings " becomes "/settings" and a route of blanks alone
// becomes "/dashboard". Further slashes or odd characters are left as they are.
std::string normalize_route(const std::string& route) {
  std::string r(text::trim_ascii(route));
  if (r.empty()) return "/dashboard";
  if (r.front() == '/') return r;
  return "/" + r;
}

void show_dashboard_window(WindowBackend& backend, const std::string& route) {
  std::string path = normalize_route(route);
  WindowHandle* dashboard = backend.find("dashboard");
  if (dashboard == nullptr) {
    // The new window gets its route at creation, so no navigation event is sent on this path. It
    // starts hidden, and focus fails on a hidden window, hence show before focus.
    step("Failed to create dashboard window: ", [&] { dashboard = backend.create_dashboard(path); });
    step("Failed to show new dashboard window: ", [&] { dashboard->show(); });
    step("Failed to focus new dashboard window: ", [&] { dashboard->focus(); });
    return;
  }
  // An existing dashboard is told its new route by an event. This comes before show, so if the
  // event cannot be sent the window is not brought up on its old route.
  step("Failed to emit dashboard navigation: ", [&] { backend.emit("dashboard-navigate", {{"path", path}}); });
  step("Failed to show dashboard window: ", [&] { dashboard->show(); });
  step("Failed to focus dashboard window: ", [&] { dashboard->focus(); });
}

void move_window(WindowBackend& backend, const std::string& direction, int32_t amount) {
  WindowHandle* w = backend.find("main");
  if (w == nullptr) throw CommandError("Main window not found");
  std::pair<int, int> pos;
  step("Failed to get window position: ", [&] { pos = w->outer_position(); });
  // 32-bit wrapping arithmetic, done unsigned to stay defined.
  auto wrap = [](int32_t a, int32_t b, bool add) {
    // Signed overflow would be undefined, so the sum is taken on unsigned values: 2147483647 plus
    // 1 ends as -2147483648. A negative amount works too and moves the opposite way.
    uint32_t r =
        add ? static_cast<uint32_t>(a) + static_cast<uint32_t>(b) : static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
    return static_cast<int32_t>(r);
  };
  auto [x, y] = pos;
  if (direction == "up") {
    y = wrap(y, amount, false);
  } else if (direction == "down") {
    y = wrap(y, amount, true);
  } else if (direction == "left") {
    x = wrap(x, amount, false);
  } else if (direction == "right") {
    x = wrap(x, amount, true);
  } else {
    // Thrown before the position is set, so an unknown direction leaves the window in place.
    throw CommandError("Invalid direction: " + direction);
  }
  step("Failed to set window position: ", [&] { w->set_position(x, y); });
}

void set_window_height(WindowBackend& backend, const std::string& label, uint32_t height,
                       std::optional<uint32_t> width) {
  // A missing width becomes 600, while a given width of 100 is raised to 400.
  uint32_t w = width ? std::max<uint32_t>(*width, 400) : 600;
  uint32_t h = std::max<uint32_t>(height, 100);
  // Never larger than the monitor: the window system takes a huge size with
  // complaints or stalls on it for seconds. Without a known monitor, the
  // largest size an X window can have.
  uint32_t max_w = MAX_WINDOW_EDGE, max_h = MAX_WINDOW_EDGE;
  if (std::optional<Monitor> m = backend.primary_monitor(); m && m->width > 0 && m->height > 0) {
    // The monitor is measured in physical pixels but the window size is set in logical ones: 3840
    // at scale 2 allows 1920. The lower bound of 1 prevents a division by zero.
    int scale = std::max(m->scale, 1);
    max_w = static_cast<uint32_t>(std::max(m->width / scale, 1));
    max_h = static_cast<uint32_t>(std::max(m->height / scale, 1));
  }
  // The upper limit is applied after the minimum and therefore wins: on a monitor 320 logical
  // pixels wide, a raised width of 400 ends as 320.
  w = std::min(w, max_w);
  h = std::min(h, max_h);
  overlay_debug::log("set_window_height: label=" + label + " size=" + std::to_string(w) + "x" + std::to_string(h));
  WindowHandle* window = backend.find(label);
  if (window == nullptr) throw CommandError("Failed to resize window: window " + label + " not found");
  step("Failed to resize window: ", [&] { window->set_inner_size(w, h); });
}

void ensure_keyboard_focus(WindowBackend& backend, const std::string& label, std::optional<bool> active) {
  // Only an explicit false skips the focus; a missing value counts as true.
  if (active.has_value() && !*active) return;
  WindowHandle* window = backend.find(label);
  if (window == nullptr) throw CommandError("Failed to focus window: window " + label + " not found");
  step("Failed to focus window: ", [&] { window->focus(); });
}

void toggle_dashboard(WindowBackend& backend) {
  WindowHandle* dashboard = backend.find("dashboard");
  if (dashboard == nullptr) {
    // Nothing to toggle yet, so the first call creates and shows the dashboard.
    show_dashboard_window(backend, "/dashboard");
    return;
  }
  bool visible = false;
  step("Failed to check dashboard visibility: ", [&] { visible = dashboard->is_visible(); });
  if (visible) {
    step("Failed to hide dashboard window: ", [&] { dashboard->hide(); });
    return;
  }
  // No navigation event here, unlike show_dashboard_window: a hidden dashboard comes back without
  // being sent to another route.
  step("Failed to show dashboard window: ", [&] { dashboard->show(); });
  step("Failed to focus dashboard window: ", [&] { dashboard->focus(); });
}

namespace {

// In these argument records, record_fields ties each JSON key to its member, so renaming a key
// changes what the front end must send.
struct OpenDashboardArgs {
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "OpenDashboardArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("path", &OpenDashboardArgs::path)}; }
};

struct MoveWindowArgs {
  std::string direction;
  int32_t step = 0;
  static constexpr std::string_view record_name = "MoveWindowArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("direction", &MoveWindowArgs::direction), json::field("step", &MoveWindowArgs::step)};
  }
};

struct SetWindowHeightArgs {
  uint32_t height = 0;
  std::optional<uint32_t> width;
  static constexpr std::string_view record_name = "SetWindowHeightArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("height", &SetWindowHeightArgs::height),
                      json::field("width", &SetWindowHeightArgs::width)};
  }
};

struct EnsureKeyboardFocusArgs {
  std::optional<bool> active;
  static constexpr std::string_view record_name = "EnsureKeyboardFocusArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("active", &EnsureKeyboardFocusArgs::active)}; }
};

}  // namespace

void register_window_commands(CommandTable& table) {
  table.add_sync<OpenDashboardArgs>("open_dashboard", [](CallContext&, const OpenDashboardArgs& a) -> json::Value {
    show_dashboard_window(require_backend(), a.path.value_or("/dashboard"));
    return nullptr;
  });
  table.add_sync("toggle_dashboard", [](CallContext&) -> json::Value {
    toggle_dashboard(require_backend());
    return nullptr;
  });
  table.add_sync<MoveWindowArgs>("move_window", [](CallContext&, const MoveWindowArgs& a) -> json::Value {
    move_window(require_backend(), a.direction, a.step);
    return nullptr;
  });
  table.add_sync<SetWindowHeightArgs>("set_window_height",
                                      [](CallContext& c, const SetWindowHeightArgs& a) -> json::Value {
                                        // The label comes from the call context and not from the
                                        // arguments, so the command resizes the window that the
                                        // context names.
                                        set_window_height(require_backend(), c.window_label, a.height, a.width);
                                        return nullptr;
                                      });
  table.add_sync<EnsureKeyboardFocusArgs>("ensure_keyboard_focus",
                                          [](CallContext& c, const EnsureKeyboardFocusArgs& a) -> json::Value {
                                            ensure_keyboard_focus(require_backend(), c.window_label, a.active);
                                            return nullptr;
                                          });
}

}  // namespace halvore::window

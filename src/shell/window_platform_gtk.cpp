// The window plugin's window system: the shell's windows and GDK's monitors,
// pointer and settings.
#include <cmath>
#include <memory>
#include <string>

#include "lib/environment.hpp"
#include "shell/plugins/window_plugin.hpp"
#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

Rect scaled(const GdkRectangle& r, int scale) { return {r.x * scale, r.y * scale, r.width * scale, r.height * scale}; }

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

class GtkWindowPlatform final : public WindowPlatform {
 public:
  explicit GtkWindowPlatform(Shell& shell) : shell_(shell) {}

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (Window* w : shell_.windows()) out.push_back(w->label());
    return out;
  }

  std::optional<WindowFacts> facts(const std::string& label) const override {
    Window* w = shell_.find_window(label);
    if (w == nullptr) return std::nullopt;
    GtkWindow* gtk = native_window(*w);
    GtkWidget* widget = GTK_WIDGET(gtk);
    WindowFacts f;
    const char* title = gtk_window_get_title(gtk);
    f.title = title != nullptr ? title : "";
    auto [ox, oy] = w->outer_position();
    auto [ow, oh] = w->outer_size();
    auto [ix, iy] = w->inner_position();
    auto [iw, ih] = w->inner_size();
    f.outer = {ox, oy, ow, oh};
    f.inner = {ix, iy, iw, ih};
    f.scale_factor = w->scale_factor();
    f.always_on_top = w->always_on_top();
    f.closable = gtk_window_get_deletable(gtk);
    f.decorated = gtk_window_get_decorated(gtk);
    f.enabled = gtk_widget_get_sensitive(widget);
    f.focused = gtk_window_is_active(gtk);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
    f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    f.maximized = gtk_window_is_maximized(gtk);
    f.resizable = gtk_window_get_resizable(gtk);
    // A window the user cannot resize cannot be maximised either.
    f.maximizable = f.resizable;
    f.minimizable = true;
    f.visible = w->is_visible();
    return f;
  }

  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == nullptr) continue;
      MonitorInfo m;
      int scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      m.geometry = scaled(r, scale);
      gdk_monitor_get_workarea(monitor, &r);
      m.work_area = scaled(r, scale);
      m.scale_factor = scale;
      if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
      m.primary = monitor == primary;
      out.push_back(std::move(m));
    }
    return out;
  }

  std::pair<int, int> cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = pointer_device(display);
    if (pointer == nullptr) throw CommandError("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {x * scale, y * scale};
  }

  ThemeHints theme_hints() const override {
    ThemeHints hints;
    // GTK_THEME overrides the desktop's theme for this program ("Adwaita:dark").
    std::string forced = env::Environment::process().raw("GTK_THEME").value_or("");
    if (GtkSettings* settings = gtk_settings_get_default()) {
      gboolean dark = FALSE;
      gchar* name = nullptr;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
      hints.prefer_dark = dark;
      if (name != nullptr) hints.theme_name = name;
      g_free(name);
    }
    if (!forced.empty()) hints.theme_name = forced;
    return hints;
  }

  void start_dragging(const std::string& label) override {
    Window& w = window(label);
    GtkWidget* widget = GTK_WIDGET(native_window(w));
    if (!gtk_widget_get_mapped(widget)) throw CommandError("window " + label + " is hidden");
    // The press that asked for the drag went to the page; the pointer's state
    // now says whether it is still held and by which button. A press already
    // let go (a click) moves nothing.
    GdkDevice* pointer = pointer_device(gtk_widget_get_display(widget));
    if (pointer == nullptr) throw CommandError("no pointer device");
    GdkModifierType mask = GdkModifierType(0);
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    gdk_device_get_state(pointer, root, nullptr, &mask);
    int button = (mask & GDK_BUTTON1_MASK) ? 1 : (mask & GDK_BUTTON2_MASK) ? 2 : (mask & GDK_BUTTON3_MASK) ? 3 : 0;
    std::optional<Window::Press> press = w.take_press();
    if (button == 0) return;
    // The drag starts from where the button went down, so the point pressed
    // stays under the pointer: by the time the page's call arrives the
    // pointer may have moved on, and starting from there would leave the
    // window behind by that much. A press made elsewhere starts from the
    // pointer as it is now.
    int x = 0, y = 0;
    if (press && press->button == unsigned(button)) {
      x = press->x_root;
      y = press->y_root;
    } else {
      gdk_device_get_position(pointer, nullptr, &x, &y);
    }
    // With a window manager it takes the drag over (_NET_WM_MOVERESIZE);
    // without one GDK moves the window itself until the button is released.
    gtk_window_begin_move_drag(native_window(w), button, x, y, gtk_get_current_event_time());
  }

  void toggle_maximize(const std::string& label) override {
    GtkWindow* gtk = native_window(window(label));
    if (!gtk_window_get_resizable(gtk)) return;
    if (gtk_window_is_maximized(gtk)) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
  }

  void set_position(const std::string& label, int x, int y) override { window(label).set_position(x, y); }

 private:
  Window& window(const std::string& label) const {
    Window* w = shell_.find_window(label);
    if (w == nullptr) throw CommandError("window " + label + " not found");
    return *w;
  }

  Shell& shell_;
};

}  // namespace

std::unique_ptr<WindowPlatform> make_window_platform(Shell& shell) {
  return std::make_unique<GtkWindowPlatform>(shell);
}

}  // namespace halvore::shell

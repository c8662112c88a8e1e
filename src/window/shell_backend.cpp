/*
 * Lets the window code work on shell windows through handles that hold a label instead of a
 * pointer. The backend finds or creates a shell window, wraps it in a handle that it keeps and
 * owns, and the handle looks the window up again for each operation. A missing window, a refused
 * focus or a rejected event name becomes a WindowError.
 */
#include "window/shell_backend.hpp"

#include <gdk/gdk.h>

#include <cmath>

#include "app_log/log.hpp"
#include "window/window.hpp"

namespace halvore::window {

namespace {

class ShellWindow : public WindowHandle {
 public:
  ShellWindow(shell::Shell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  // Answers from the stored text without a lookup, so wrap() can compare labels even when the
  // handle's own window is gone.
  std::string label() const override { return label_; }
  void show() override { get().show(); }
  void hide() override { get().hide(); }
  void focus() override {
    // One lookup serves both the visibility test and the focus call.
    shell::Window& w = get();
    // Focus never shows a hidden window: that is for show().
    if (!w.is_visible()) throw WindowError("window " + label_ + " is hidden");
    if (!w.focus()) throw WindowError("the window system refused the focus");
  }
  bool is_visible() const override { return get().is_visible(); }
  std::pair<int, int> outer_position() const override { return get().outer_position(); }
  std::pair<int, int> outer_size() const override { return get().outer_size(); }
  void set_position(int x, int y) override { get().set_position(x, y); }
  void set_inner_size(double w, double h) override { get().set_inner_size(w, h); }
  void set_content_protected(bool p) override { get().set_content_protected(p); }
  void set_always_on_top(bool on) override { get().set_always_on_top(on); }
  void set_skip_taskbar(bool skip) override { get().set_skip_taskbar(skip); }

 private:
  // Looked up on every use: the window may have been destroyed meanwhile.
  shell::Window& get() const {
    // The label decides: if a window was destroyed and another made under the same label, an old
    // handle acts on the new one.
    shell::Window* w = shell_.find_window(label_);
    if (w == nullptr) throw WindowError("window " + label_ + " no longer exists");
    return *w;
  }

  shell::Shell& shell_;
  std::string label_;
};

}  // namespace

WindowHandle* ShellBackend::wrap(shell::Window* window) {
  if (window == nullptr) return nullptr;
  auto& slot = handles_[window];
  // A new window can get the address of a destroyed one, so a cached handle is reused only if its
  // label still matches. Replacing it deletes the old handle, and pointers to that handle given
  // out earlier end with it.
  if (!slot || slot->label() != window->label()) slot = std::make_unique<ShellWindow>(shell_, window->label());
  return slot.get();
}

WindowHandle* ShellBackend::find(const std::string& label) { return wrap(shell_.find_window(label)); }

std::vector<WindowHandle*> ShellBackend::all() {
  std::vector<WindowHandle*> out;
  for (auto* w : shell_.windows()) out.push_back(wrap(w));
  return out;
}

std::optional<Monitor> ShellBackend::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports geometry in scaled units, so position and size are multiplied into device pixels:
  // at scale 2, x 1920 and width 1280 become 3840 and 2560.
  return Monitor{geometry.x * scale, geometry.y * scale, geometry.width * scale, geometry.height * scale, scale};
}

WindowHandle* ShellBackend::create_dashboard(const std::string& route) {
  shell::WindowSpec spec;
  spec.label = "dashboard";
  spec.url = route;
  spec.title = DASHBOARD_TITLE;
  // The starting size is also the minimum, so the dashboard can grow but not shrink below 800 by
  // 600.
  spec.width = spec.min_width = 800;
  spec.height = spec.min_height = 600;
  spec.center = true;
  spec.decorations = true;
  spec.resizable = true;
  spec.visible = false;
  spec.focus = false;
  spec.content_protected = true;
  shell::Window* w = shell_.create_window(spec);
  // The dashboard lives until the program ends: closing it only hides it.
  w->set_close_handler([w] {
    w->hide();
    return true;
  });
  return wrap(w);
}

void ShellBackend::emit(const std::string& name, const json::Value& payload) {
  if (!shell_.app().events().emit(name, payload)) throw WindowError("invalid event name " + name);
}

}  // namespace halvore::window

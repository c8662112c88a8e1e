#include "shell/window.hpp"

#include <algorithm>
#include <cmath>

#include "shell/window_gtk.hpp"

namespace halvore::shell {

Window::Window(std::string label, std::unique_ptr<Native> native)
    : label_(std::move(label)), native_(std::move(native)) {}

Window::~Window() = default;

void Window::show() { gtk_widget_show_all(GTK_WIDGET(native_->window)); }

void Window::hide() { gtk_widget_hide(GTK_WIDGET(native_->window)); }

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(native_->window)); }

bool Window::focus() {
  if (!is_visible()) show();
  gtk_window_present_with_time(native_->window, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(native_->view));
  return true;
}

namespace {
// A size GTK accepts: X11 sizes are 16-bit, and a double beyond int's range
// must not reach the conversion.
int window_edge(double v) { return static_cast<int>(std::lround(std::clamp(v, 1.0, 32767.0))); }
}  // namespace

void Window::set_inner_size(double width, double height) {
  int w = window_edge(width);
  int h = window_edge(height);
  if (!gtk_window_get_resizable(native_->window)) {
    // A window that the user cannot resize takes its size from its request.
    gtk_widget_set_size_request(GTK_WIDGET(native_->window), w, h);
  }
  gtk_window_resize(native_->window, w, h);
}

void Window::set_min_size(double width, double height) {
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(std::lround(width));
  geometry.min_height = static_cast<int>(std::lround(height));
  gtk_window_set_geometry_hints(native_->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

double Window::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(native_->window)); }

std::pair<int, int> Window::outer_position() const {
  int x = 0, y = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native_->window));
  if (gdk != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(native_->window, &x, &y);
  }
  double s = scale_factor();
  return {static_cast<int>(std::lround(x * s)), static_cast<int>(std::lround(y * s))};
}

std::pair<int, int> Window::outer_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(native_->window, &w, &h);
  double s = scale_factor();
  return {static_cast<int>(std::lround(w * s)), static_cast<int>(std::lround(h * s))};
}

void Window::set_position(int x, int y) {
  double s = scale_factor();
  gtk_window_move(native_->window, static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
}

void Window::set_skip_taskbar(bool skip) { gtk_window_set_skip_taskbar_hint(native_->window, skip); }

void Window::set_always_on_top(bool on_top) {
  always_on_top_ = on_top;
  gtk_window_set_keep_above(native_->window, on_top);
}

void Window::load_path(const std::string& origin, const std::string& path) {
  webkit_web_view_load_uri(native_->view, (origin + path).c_str());
}

void Window::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(native_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace halvore::shell

#include "shell/window.hpp"

#include <algorithm>
#include <cmath>

#include "shell/window_gtk.hpp"

namespace halvore::shell {

namespace {
gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  static_cast<Window*>(data)->configured(event->configure.width, event->configure.height);
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Window*>(data)->mapped();
  return FALSE;
}

// Seen before the page gets the event, which goes on to it unchanged.
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    window->pressed({int(std::lround(event->x_root)), int(std::lround(event->y_root)), event->button});
  } else if (event->type == GDK_BUTTON_RELEASE) {
    window->released(event->button);
  }
  return FALSE;
}
}  // namespace

Window::Window(std::string label, std::unique_ptr<Native> native)
    : label_(std::move(label)), native_(std::move(native)) {
  g_signal_connect(native_->window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(native_->window, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(native_->view, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(native_->view, "button-release-event", G_CALLBACK(on_button), this);
}

void Window::mapped() {
  // The states stated before mapping can be lost when the window comes back
  // quickly: a window manager still busy with the withdrawal removes them
  // after we set them (seen on a loaded machine). Stated once more to the
  // mapped window, they hold.
  if (always_on_top_ || all_workspaces_) apply_states();
}

Window::~Window() {
  g_signal_handlers_disconnect_by_data(native_->window, this);
  g_signal_handlers_disconnect_by_data(native_->view, this);
}

void Window::show() {
  // Hiding withdraws the window, and the window manager then forgets its
  // states (measured with openbox: _NET_WM_STATE_ABOVE gone, _NET_WM_DESKTOP
  // back to the current desktop); GTK takes the forgetting for the user's
  // wish. Stating both again before mapping makes the window manager map it
  // with them.
  apply_states();
  // GTK forgets where a hidden window was, and the window manager places it
  // anew when it comes back (openbox: in the middle of the screen); it comes
  // back where it was hidden.
  if (hidden_at_ && !is_visible()) gtk_window_move(native_->window, hidden_at_->first, hidden_at_->second);
  hidden_at_.reset();
  gtk_widget_show_all(GTK_WIDGET(native_->window));
}

void Window::hide() {
  if (is_visible() && gtk_widget_get_mapped(GTK_WIDGET(native_->window))) {
    int x = 0, y = 0;
    gtk_window_get_position(native_->window, &x, &y);
    hidden_at_ = {x, y};
  }
  gtk_widget_hide(GTK_WIDGET(native_->window));
}

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(native_->window)); }

bool Window::focus() {
  // Presenting a hidden window would show it.
  if (!is_visible() || gtk_widget_get_window(GTK_WIDGET(native_->window)) == nullptr) return false;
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
  // GTK reports the new size only once the window system has configured the
  // window; until then the size asked for is the one to answer, so that a
  // page that resizes and then centres itself centres the new size.
  int current_w = 0, current_h = 0;
  gtk_window_get_size(native_->window, &current_w, &current_h);
  if (std::pair(w, h) != std::pair(current_w, current_h)) {
    requested_size_ = {w, h};
    configures_since_request_ = 0;
  } else {
    requested_size_.reset();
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

namespace {

std::pair<int, int> physical(double x, double y, double scale) {
  return {static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale))};
}

}  // namespace

// Until the window is realized only GTK's own idea of its place and size is
// known; after that the X server's (through the frame when the window manager
// has given it one).
std::pair<int, int> Window::outer_position() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native_->window));
  if (gdk == nullptr) return inner_position();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return physical(frame.x, frame.y, scale_factor());
}

std::pair<int, int> Window::outer_size() const {
  // The frame is known only once the window is on screen and the window
  // manager has answered; until then (at start, on a busy machine) the
  // extents can be smaller than the window itself, and the window's own
  // size is the better answer.
  const std::pair<int, int> inner = inner_size();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native_->window));
  if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(native_->window))) return inner;
  // A size still on its way: the frame may already have it (no window
  // manager) or not (one that answers later), so the size asked for answers.
  if (requested_size_) return inner;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  const auto [width, height] = physical(frame.width, frame.height, scale_factor());
  return {std::max(width, inner.first), std::max(height, inner.second)};
}

void Window::configured(int width, int height) {
  // The window system has answered: with the size asked for, or (a move
  // reported before the resize arrived, or a size it refused) with another;
  // a second answer settles it either way, and GTK's own figure is the truth
  // again.
  if (!requested_size_) return;
  if (*requested_size_ == std::pair(width, height) || ++configures_since_request_ >= 2) requested_size_.reset();
}

std::pair<int, int> Window::inner_position() const {
  int x = 0, y = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native_->window));
  if (gdk != nullptr) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(native_->window, &x, &y);
  }
  return physical(x, y, scale_factor());
}

std::pair<int, int> Window::inner_size() const {
  if (requested_size_) return physical(requested_size_->first, requested_size_->second, scale_factor());
  int w = 0, h = 0;
  gtk_window_get_size(native_->window, &w, &h);
  return physical(w, h, scale_factor());
}

void Window::set_position(int x, int y) {
  // A hidden window moved is shown at its new place.
  hidden_at_.reset();
  double s = scale_factor();
  gtk_window_move(native_->window, static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
}

void Window::set_skip_taskbar(bool skip) { gtk_window_set_skip_taskbar_hint(native_->window, skip); }

void Window::set_always_on_top(bool on_top) {
  always_on_top_ = on_top;
  gtk_window_set_keep_above(native_->window, on_top);
}

void Window::set_all_workspaces(bool all) {
  all_workspaces_ = all;
  if (all) {
    gtk_window_stick(native_->window);
  } else {
    gtk_window_unstick(native_->window);
  }
}

void Window::apply_states() {
  gtk_window_set_keep_above(native_->window, always_on_top_);
  if (all_workspaces_) gtk_window_stick(native_->window);
}

void Window::load_path(const std::string& origin, const std::string& path) {
  webkit_web_view_load_uri(native_->view, (origin + path).c_str());
}

void Window::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(native_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace halvore::shell

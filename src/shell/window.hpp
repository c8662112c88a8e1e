// One native window hosting one web view. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/context.hpp"

namespace halvore::shell {

class Window {
 public:
  // The GTK window and its web view. Only the shell's own files see inside
  // (shell/window_gtk.hpp).
  struct Native;

  Window(std::string label, std::unique_ptr<Native> native);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  Native& native() const { return *native_; }

  // Showing puts the window back where it was hidden, on top and on every
  // workspace when it was asked to be: window managers forget all three
  // while a window is hidden.
  void show();
  void hide();
  bool is_visible() const;
  // Raises a shown window and gives it keyboard focus; a hidden window stays
  // hidden. False when the window is hidden or has no native window yet.
  bool focus();

  // Sizes are logical pixels; positions physical pixels.
  void set_inner_size(double width, double height);
  void set_min_size(double width, double height);
  // The outer rectangle is the frame, decorations included; the inner one is
  // the client area. Physical pixels.
  std::pair<int, int> outer_position() const;
  std::pair<int, int> outer_size() const;
  std::pair<int, int> inner_position() const;
  std::pair<int, int> inner_size() const;
  void set_position(int x, int y);
  double scale_factor() const;
  // The window system has configured the window at this size (logical
  // pixels; its configure event).
  void configured(int width, int height);
  // The window is on screen (its map event).
  void mapped();

  // A pointer button pressed in the window and not yet released: which, and
  // where (root coordinates, GTK's logical pixels).
  struct Press {
    int x_root = 0;
    int y_root = 0;
    unsigned button = 0;
  };
  void pressed(const Press& press) { press_ = press; }
  void released(unsigned button) {
    if (press_ && press_->button == button) press_.reset();
  }
  // The press, handed over once: a window drag starts from it.
  std::optional<Press> take_press() { return std::exchange(press_, std::nullopt); }

  void set_skip_taskbar(bool skip);
  void set_always_on_top(bool on_top);
  bool always_on_top() const { return always_on_top_; }
  void set_all_workspaces(bool all);
  bool all_workspaces() const { return all_workspaces_; }
  // Capture protection has no meaning for X11 or Wayland windows; the flag is
  // kept so that the rest of the program sees what it asked for.
  void set_content_protected(bool protect) { content_protected_ = protect; }
  bool content_protected() const { return content_protected_; }

  // Called when the window system asks to close the window; returning true
  // keeps the window (the dashboard hides itself instead).
  void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }
  bool handle_close_request() { return close_handler_ ? close_handler_() : false; }

  void load_path(const std::string& origin, const std::string& path);
  void evaluate(const std::string& script);

 private:
  // Restates always-on-top and all-workspaces to the window system.
  void apply_states();

  std::string label_;
  std::unique_ptr<Native> native_;
  std::function<bool()> close_handler_;
  bool always_on_top_ = false;
  bool all_workspaces_ = false;
  // Where the frame's top-left corner was when the window was hidden (GTK's
  // logical pixels).
  std::optional<std::pair<int, int>> hidden_at_;
  bool content_protected_ = false;
  // A size asked of the window system and not yet configured (logical pixels).
  std::optional<std::pair<int, int>> requested_size_;
  int configures_since_request_ = 0;
  std::optional<Press> press_;
};

}  // namespace halvore::shell

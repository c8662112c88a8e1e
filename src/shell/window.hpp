// One native window hosting one web view. Main thread only.
#pragma once

#include <functional>
#include <memory>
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

  void show();
  void hide();
  bool is_visible() const;
  // Raises the window and gives it keyboard focus. False when the window
  // system refused.
  bool focus();

  // Sizes are logical pixels; positions physical pixels.
  void set_inner_size(double width, double height);
  void set_min_size(double width, double height);
  std::pair<int, int> outer_position() const;
  std::pair<int, int> outer_size() const;  // physical
  void set_position(int x, int y);
  double scale_factor() const;

  void set_skip_taskbar(bool skip);
  void set_always_on_top(bool on_top);
  bool always_on_top() const { return always_on_top_; }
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
  std::string label_;
  std::unique_ptr<Native> native_;
  std::function<bool()> close_handler_;
  bool always_on_top_ = false;
  bool content_protected_ = false;
};

}  // namespace halvore::shell

// The window operations the program needs, behind an interface so that the
// placement, clamps and texts are tested without a desktop. Every operation
// runs on the main thread; a failure throws WindowError with the window
// system's text.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"

namespace halvore::window {

class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Monitor {
  int x = 0, y = 0;           // physical origin in the virtual screen
  int width = 0, height = 0;  // physical size
  int scale = 1;              // physical pixels per logical pixel
};

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Gives a shown window the keyboard focus; a hidden window stays hidden
  // and the call fails.
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  virtual std::pair<int, int> outer_position() const = 0;        // physical
  virtual std::pair<int, int> outer_size() const = 0;            // physical
  virtual void set_position(int x, int y) = 0;                   // physical
  virtual void set_inner_size(double width, double height) = 0;  // logical
  virtual void set_content_protected(bool protect) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_skip_taskbar(bool skip) = 0;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual WindowHandle* find(const std::string& label) = 0;
  virtual std::vector<WindowHandle*> all() = 0;  // the window table's order
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Creates the dashboard window (hidden) at `route`; its close request hides it.
  virtual WindowHandle* create_dashboard(const std::string& route) = 0;
  // Sends an event to every window; a failure throws WindowError.
  virtual void emit(const std::string& name, const json::Value& payload) = 0;
};

// The program's backend while it runs; null in tests and before the shell
// exists. Set by start-up.
WindowBackend* backend();
void set_backend(WindowBackend* backend);

}  // namespace halvore::window

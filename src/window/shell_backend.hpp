// The window operations over our webview shell.
#pragma once

#include <memory>
#include <unordered_map>

#include "shell/shell.hpp"
#include "window/window_ops.hpp"

namespace halvore::window {

// Carries out the window operations on a shell held by reference, which must outlive this object.
class ShellBackend : public WindowBackend {
 public:
  explicit ShellBackend(shell::Shell& shell) : shell_(shell) {}

  WindowHandle* find(const std::string& label) override;
  std::vector<WindowHandle*> all() override;
  std::optional<Monitor> primary_monitor() override;
  WindowHandle* create_dashboard(const std::string& route) override;
  void emit(const std::string& name, const json::Value& payload) override;

 private:
  WindowHandle* wrap(shell::Window* window);

  shell::Shell& shell_;
  // The map owns each handle through unique_ptr: adding entries never moves a handle, while
  // erasing one leaves raw pointers to it dangling.
  std::unordered_map<shell::Window*, std::unique_ptr<WindowHandle>> handles_;
};

}  // namespace halvore::window

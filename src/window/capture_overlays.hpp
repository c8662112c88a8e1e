// The area selection's windows over our webview shell. The selection runs on
// a runtime worker; every window operation is carried to the main thread in
// the order asked.
#pragma once

#include <functional>

#include "capture/area_selection.hpp"
#include "shell/shell.hpp"

namespace halvore::window {

class ShellOverlayHost : public capture::OverlayHost {
 public:
  // The shell is looked up on every use: the commands may be called before
  // it exists or after it is gone.
  ShellOverlayHost(App& app, std::function<bool()> stealth) : app_(app), stealth_(std::move(stealth)) {}

  std::vector<capture::LayoutMonitor> monitor_layout() override;
  bool stealth_enabled() override { return stealth_(); }
  void build_overlay(const capture::OverlaySpec& spec) override;
  void destroy_overlays() override;
  void show(const std::string& label) override;
  void set_always_on_top(const std::string& label) override;
  void focus(const std::string& label) override;
  void emit(const std::string& name, const json::Value& payload) override;
  void pause(std::chrono::milliseconds duration) override;

 private:
  shell::Shell& shell() const;

  App& app_;
  std::function<bool()> stealth_;
};

// The settings every selection window is built with.
shell::WindowSpec overlay_window_spec(const capture::OverlaySpec& spec);

}  // namespace halvore::window

/*
 * Carries the area selection's window requests to the shell on the main thread. Reading the
 * monitors and building a window go through run_on_main, since the caller needs the result or
 * lends its data. Destroying, showing, raising and focusing are queued with post_to_main and find
 * their windows by label. A selection window is built hidden, so a later show has to bring it up.
 * Events and pauses run directly on the calling thread.
 */
#include "window/capture_overlays.hpp"

#include <thread>

#include "shell/main_thread.hpp"
#include "shell/plugins/window_plugin.hpp"

namespace halvore::window {

shell::WindowSpec overlay_window_spec(const capture::OverlaySpec& spec) {
  shell::WindowSpec w;
  w.label = spec.label;
  w.url = "/index.html";
  w.title = std::string(capture::OVERLAY_TITLE);
  w.width = spec.geometry.width;
  w.height = spec.geometry.height;
  w.x = spec.geometry.x;
  w.y = spec.geometry.y;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.resizable = false;
  w.closable = false;
  w.skip_taskbar = true;
  w.always_on_top = true;
  w.focus = true;
  w.visible = false;
  w.content_protected = spec.content_protected;
  return w;
}

// For the calls that cannot go on without a shell; the queued tasks test for null themselves and
// do nothing.
shell::Shell& ShellOverlayHost::shell() const {
  shell::Shell* running = app_.shell();
  if (running == nullptr) throw std::runtime_error("Windows are not available");
  return *running;
}

std::vector<capture::LayoutMonitor> ShellOverlayHost::monitor_layout() {
  return shell::run_on_main([this] {
    std::vector<capture::LayoutMonitor> out;
    for (const auto& m : shell().window_platform().monitors()) {
      out.push_back({static_cast<uint32_t>(m.geometry.width), static_cast<uint32_t>(m.geometry.height), m.geometry.x,
                     m.geometry.y, m.scale_factor});
    }
    return out;
  });
}

void ShellOverlayHost::build_overlay(const capture::OverlaySpec& spec) {
  shell::WindowSpec w = overlay_window_spec(spec);
  // The spec is captured by reference, so the window must be created before this function returns;
  // a queued task would need its own copy.
  shell::run_on_main([this, &w] { shell().create_window(w); });
}

void ShellOverlayHost::destroy_overlays() {
  // Queued even on the main thread: a close asked by a selection page ends
  // its window after the call that asked has been answered.
  shell::post_to_main([this] {
    shell::Shell* running = app_.shell();
    if (running == nullptr) return;
    // Labels are gathered first, so that no window is destroyed while the loop still walks the
    // list.
    std::vector<std::string> labels;
    for (shell::Window* w : running->windows()) {
      if (w->label().starts_with(capture::OVERLAY_LABEL_PREFIX)) labels.push_back(w->label());
    }
    for (const auto& label : labels) running->destroy_window(label);
  });
}

void ShellOverlayHost::show(const std::string& label) {
  // The label is copied into the task, as the caller's string may be gone when it runs. A window
  // destroyed by then is simply not found.
  shell::post_to_main([this, label] {
    shell::Shell* running = app_.shell();
    if (shell::Window* w = running != nullptr ? running->find_window(label) : nullptr) w->show();
  });
}

void ShellOverlayHost::set_always_on_top(const std::string& label) {
  shell::post_to_main([this, label] {
    shell::Shell* running = app_.shell();
    if (shell::Window* w = running != nullptr ? running->find_window(label) : nullptr) w->set_always_on_top(true);
  });
}

void ShellOverlayHost::focus(const std::string& label) {
  shell::post_to_main([this, label] {
    shell::Shell* running = app_.shell();
    if (shell::Window* w = running != nullptr ? running->find_window(label) : nullptr) w->focus();
  });
}

void ShellOverlayHost::emit(const std::string& name, const json::Value& payload) {
  if (!app_.events().emit(name, payload)) throw std::runtime_error("invalid event name " + name);
}

void ShellOverlayHost::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace halvore::window

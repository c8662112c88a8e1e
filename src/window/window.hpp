// The overlay and dashboard windows: placement at start, the window commands
// of the front end, and the dashboard that hides instead of closing.
#pragma once

#include <optional>
#include <string>

#include "lib/dispatcher.hpp"
#include "window/window_ops.hpp"

namespace halvore::window {

inline constexpr const char* DASHBOARD_TITLE = "Halvore \u2014 Dashboard";

// Places the overlay centred on the primary monitor, 54 pixels from its top.
// Throws WindowError ("No window found", or the window system's text).
void setup_main_window(WindowBackend& backend);

// Shows the overlay without focusing it; failures go to standard error.
void ensure_main_overlay_visible(WindowBackend& backend);

// Trimmed; empty -> "/dashboard"; a leading "/" added when missing.
std::string normalize_route(const std::string& route);

// Creates or reveals the dashboard at a route. Throws CommandError.
void show_dashboard_window(WindowBackend& backend, const std::string& route);

void move_window(WindowBackend& backend, const std::string& direction, int32_t step);
// The largest edge of a window when no monitor is known (X11 sizes are 16-bit).
inline constexpr uint32_t MAX_WINDOW_EDGE = 32767;

// Resizes the window (width at least 400, 600 when not given; height at
// least 100), never beyond the primary monitor's logical size.
void set_window_height(WindowBackend& backend, const std::string& label, uint32_t height,
                       std::optional<uint32_t> width);
void ensure_keyboard_focus(WindowBackend& backend, const std::string& label, std::optional<bool> active);
void toggle_dashboard(WindowBackend& backend);

void register_window_commands(CommandTable& table);

}  // namespace halvore::window

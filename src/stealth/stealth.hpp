// Stealth mode: every window marked as protected from screen capture. On
// Linux the mark has no effect, but the flag, its commands and its
// per-window application behave the same everywhere.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "lib/dispatcher.hpp"
#include "lib/environment.hpp"
#include "lib/poison_mutex.hpp"
#include "window/window_ops.hpp"

namespace halvore::stealth {

struct StealthState {
  PoisonMutex<bool> enabled;
  PoisonMutex<bool> env_override;

  StealthState(bool on, bool from_env) : enabled(on), env_override(from_env) {}
};

// (enabled, env_override) from the value of HALVORE_STEALTH (nullopt: unset).
std::pair<bool, bool> initial_stealth_enabled(const std::optional<std::string>& env_value);
std::pair<bool, bool> initial_stealth_enabled(const env::Environment& env);

// Marks every window, going on past failures; then throws window::WindowError
// with the first failure's text, if any.
void apply_stealth_mode(window::WindowBackend& backend, bool enabled);

bool stealth_currently_enabled(StealthState& state);

void register_stealth_commands(CommandTable& table, StealthState& state);

}  // namespace halvore::stealth

/*
 * Keeps an on/off flag and carries it to the content protection of the backend's windows. The
 * starting value is worked out from the environment; later the set command stores a new value and
 * then applies it, while the hardening command re-applies what is stored. The handlers hold the
 * state by reference, so it must outlive the command table.
 */
#include "stealth/stealth.hpp"

#include "lib/environment.hpp"
#include "lib/text.hpp"
#include "overlay_debug/overlay_debug.hpp"

namespace halvore::stealth {

namespace {

const char* POISONED = "Stealth state lock poisoned";

const char* b(bool v) { return v ? "true" : "false"; }

// Copies the flag out under its lock. A poisoned lock becomes a command error here, whereas
// stealth_currently_enabled answers false.
bool read_flag(PoisonMutex<bool>& m) {
  auto g = m.lock();
  if (g.poisoned()) throw CommandError(POISONED);
  return *g;
}

// Without a backend there is no window to mark, so the command still succeeds.
void apply_or_throw(bool enabled) {
  window::WindowBackend* backend = window::backend();
  if (backend == nullptr) return;
  try {
    apply_stealth_mode(*backend, enabled);
  } catch (const window::WindowError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

// Unset or invalid UTF-8 gives {true, false}, an off word {false, true}, and other text {true,
// true}: an override need not change the outcome.
std::pair<bool, bool> initial_stealth_enabled(const std::optional<std::string>& env_value) {
  bool enabled = true, env_override = false;
  if (env_value && text::is_valid_utf8(*env_value)) {
    env_override = true;
    enabled = !env::is_off_word(*env_value);
  }
  overlay_debug::log(std::string("initial_stealth_enabled: enabled=") + b(enabled) +
                     " env_override=" + b(env_override));
  return {enabled, env_override};
}

std::pair<bool, bool> initial_stealth_enabled(const env::Environment& env) {
  return initial_stealth_enabled(env.raw("HALVORE_STEALTH"));
}

void apply_stealth_mode(window::WindowBackend& backend, bool enabled) {
  overlay_debug::log(std::string("apply_stealth_mode: stealth_enabled=") + b(enabled));
  std::optional<std::string> first;
  for (window::WindowHandle* w : backend.all()) {
    try {
      w->set_content_protected(enabled);
    } catch (const window::WindowError& e) {
      std::string text = "Failed to set content protection on " + w->label() + ": " + e.what();
      overlay_debug::log(text);
      // Later failures are only logged; the loop goes on so that one failing window does not leave
      // the rest unmarked.
      if (!first) first = text;
    }
  }
  if (first) throw window::WindowError(*first);
  overlay_debug::log("apply_stealth_mode: complete");
}

bool stealth_currently_enabled(StealthState& state) {
  auto g = state.enabled.lock();
  return g.poisoned() ? false : *g;
}

namespace {

struct SetStealthModeArgs {
  bool enabled = false;
  static constexpr std::string_view record_name = "SetStealthModeArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("enabled", &SetStealthModeArgs::enabled)}; }
};

}  // namespace

void register_stealth_commands(CommandTable& table, StealthState& state) {
  table.add_sync("get_stealth_mode", [&state](CallContext&) -> json::Value { return read_flag(state.enabled); });
  table.add_sync("is_stealth_env_override",
                 [&state](CallContext&) -> json::Value { return read_flag(state.env_override); });
  table.add_sync<SetStealthModeArgs>(
      "set_stealth_mode", [&state](CallContext&, const SetStealthModeArgs& a) -> json::Value {
        bool enabled = a.enabled;
        {
          // The lock is released before the windows are touched. The flag keeps its new value even
          // if applying it then fails.
          auto g = state.enabled.lock();
          if (g.poisoned()) throw CommandError(POISONED);
          *g = enabled;
        }
        overlay_debug::log(std::string("set_stealth_mode command: enabled=") + b(enabled));
        apply_or_throw(enabled);
        return nullptr;
      });
  table.add_sync("apply_macos_stealth_hardening", [&state](CallContext&) -> json::Value {
    apply_or_throw(read_flag(state.enabled));
    return nullptr;
  });
}

}  // namespace halvore::stealth

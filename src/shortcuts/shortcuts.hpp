// Global shortcuts: the front end's shortcut table registered with the
// desktop's hotkey service, the actions of pressed shortcuts, the overlay
// moved for as long as a move shortcut is held, and three small commands
// about the overlay and the process.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "lib/dispatcher.hpp"
#include "lib/json.hpp"
#include "lib/poison_mutex.hpp"
#include "lib/runtime.hpp"
#include "shell/hotkeys/hotkey.hpp"
#include "window/window_ops.hpp"

namespace halvore {
class App;
}

namespace halvore::shortcuts {

struct ShortcutBinding {
  std::string action;  // read, not used: the binding's id selects the action
  std::string key;     // accelerator; for `move_window` the modifiers only
  bool enabled = false;
};

struct ShortcutsConfig {
  std::map<std::string, ShortcutBinding> bindings;
};

// Binding id -> accelerator text of everything the last `update_shortcuts`
// registered (move directions under move_window_up, ...).
struct RegisteredShortcuts {
  PoisonMutex<std::map<std::string, std::string>> map;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Direction -> stop flag of its running repeat task; at most one per direction.
struct MoveWindowState {
  PoisonMutex<std::map<std::string, StopFlag>> tasks;
};

// How the shortcut code reaches the windows and the main thread; the program
// wires the shell, tests a fake.
struct Hooks {
  std::function<window::WindowBackend*()> windows;
  // Runs `fn` on the main thread and waits for it (inline on the main thread).
  std::function<void(const std::function<void()>&)> run_on_main;
  // The same for repeat tasks: awaited, so no runtime thread is held while
  // the main thread is busy (or gone, at exit).
  std::function<asio::awaitable<void>(std::function<void()>)> await_on_main;
  // Ends the program with exit code 0.
  std::function<void()> exit;
};

Hooks program_hooks(App& app);

// The managed state of this module and what its operations act on. Created at
// start, alive until the program ends.
struct ShortcutContext {
  ShortcutContext(Runtime& runtime, Hooks hooks) : runtime(runtime), hooks(std::move(hooks)) {}

  RegisteredShortcuts registered;
  MoveWindowState moves;
  Runtime& runtime;
  Hooks hooks;
  // The global-shortcut plugin; null until it is initialised.
  std::atomic<hotkeys::HotKeyService*> service{nullptr};
  std::unique_ptr<hotkeys::HotKeyService> owned_service;
};

// Brings up the desktop's hotkey service with `handle_hotkey` as its handler.
// Throws std::exception when that is impossible (fatal at start-up); a
// desktop without X11 is not such a failure.
void init_global_shortcut_plugin(ShortcutContext& ctx);
// Stops the repeats and the hotkey service. Call on the main thread after the
// event loop has ended, before the runtime stops.
void shutdown_global_shortcuts(ShortcutContext& ctx);

// Nothing is registered until the front end sends its table.
void setup_global_shortcuts(ShortcutContext& ctx);

// Replaces the registered table. Throws CommandError with the command's texts.
void update_shortcuts(ShortcutContext& ctx, const ShortcutsConfig& config);

// The handler of the hotkey service: every press and release.
void handle_hotkey(ShortcutContext& ctx, const hotkeys::HotKey& hotkey, hotkeys::KeyState state);

// Runs the action of a binding id; failures are printed, never thrown.
void handle_shortcut_action(ShortcutContext& ctx, const std::string& id);

void start_move_window(ShortcutContext& ctx, const std::string& direction);
void stop_move_window(ShortcutContext& ctx, const std::string& direction);
void stop_all_move_windows(ShortcutContext& ctx);
// One step of 12 physical pixels.
void handle_move_window(ShortcutContext& ctx, const std::string& direction);

bool validate_shortcut_key(const std::string& key);

inline constexpr int MOVE_STEP_PIXELS = 12;
inline constexpr int MOVE_REPEAT_MS = 16;

void register_shortcut_commands(CommandTable& table, ShortcutContext& ctx);

}  // namespace halvore::shortcuts

namespace halvore::json {
template <>
struct Record<shortcuts::ShortcutBinding> {
  static constexpr std::string_view name = "ShortcutBinding";
  static constexpr auto fields = std::tuple{
      field("action", &shortcuts::ShortcutBinding::action),
      field("key", &shortcuts::ShortcutBinding::key),
      field("enabled", &shortcuts::ShortcutBinding::enabled),
  };
};
template <>
struct Record<shortcuts::ShortcutsConfig> {
  static constexpr std::string_view name = "ShortcutsConfig";
  static constexpr auto fields = std::tuple{field("bindings", &shortcuts::ShortcutsConfig::bindings)};
};
}  // namespace halvore::json

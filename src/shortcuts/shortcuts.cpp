/*
 * Maps global key presses to actions on the app's windows, and keeps a table of the accelerators
 * registered for each id. A new config is parsed whole, the old keys are released, the new ones
 * registered, and those that succeeded become the table. A press is looked up there and either
 * runs one action or starts a repeating move that the key's release ends. Window work goes to the
 * main thread through the context's hooks; the table and the map of running moves each have their
 * own lock. The hotkey service must be created before the first config arrives, or every
 * registration in it fails as not initialized.
 */
#include "shortcuts/shortcuts.hpp"

#include <chrono>
#include <cstdlib>
#include <tuple>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app_log/log.hpp"
#include "lib/app.hpp"
#include "lib/text.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "window/window.hpp"

namespace halvore::shortcuts {

namespace {

using app_log::stderr_line;
using hotkeys::HotKey;
using window::WindowBackend;
using window::WindowError;
using window::WindowHandle;

// Each word serves twice: as the key name that ends an accelerator and as the suffix of the action
// id, so "up" gives both "ctrl+alt+up" and "move_window_up".
constexpr const char* DIRECTIONS[] = {"up", "down", "left", "right"};
// Cutting this off an id leaves the direction: "move_window_left" becomes "left".
// registration_list spells the same text out, so the two must change together.
constexpr std::string_view MOVE_PREFIX = "move_window_";

// The shortcut table is used even when an earlier holder failed inside: the
// map is always whole (every change is one assignment).
auto lock_registered(ShortcutContext& ctx, const char* place) {
  // The lock lasts as long as the returned guard, so callers put it in a block of its own when
  // slow work follows.
  auto guard = ctx.registered.map.lock();
  if (guard.poisoned()) stderr_line(std::string("Mutex poisoned in ") + place + ", recovering...");
  return guard;
}

std::optional<HotKey> try_parse(const std::string& text) {
  try {
    return hotkeys::parse_accelerator(text);
  } catch (const hotkeys::AcceleratorError&) {
    return std::nullopt;
  }
}

// Null once shutdown_global_shortcuts has run, so the result is checked before each use.
hotkeys::HotKeyService* service_of(ShortcutContext& ctx) { return ctx.service.load(); }

// Thrown as a HotKeyError where the service is null, so that a missing service takes the same path
// as a refused key.
const std::string NOT_INITIALIZED = "the global shortcut plugin is not initialized";

// Null for an unset hook, a missing backend and an unknown label alike.
WindowHandle* find_window(ShortcutContext& ctx, const char* label) {
  WindowBackend* backend = ctx.hooks.windows ? ctx.hooks.windows() : nullptr;
  return backend != nullptr ? backend->find(label) : nullptr;
}

// Reports a failed step on standard error; true when the step succeeded.
template <class F>
bool attempt(const char* prefix, F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    // A null prefix marks a step whose failure is ignored without a line, as in focus_input.
    if (prefix != nullptr) stderr_line(std::string(prefix) + e.what());
    return false;
  }
}

// Throws when there is no backend, so callers wrap it in attempt to keep one lost event from
// ending the action.
void emit(ShortcutContext& ctx, const char* name, const json::Value& payload) {
  WindowBackend* backend = ctx.hooks.windows ? ctx.hooks.windows() : nullptr;
  if (backend == nullptr) throw WindowError("windows are not available");
  backend->emit(name, payload);
}

// Three outcomes, because callers focus the window only when this call brought it up, and give up
// only when showing it failed.
enum class ShowResult { AlreadyVisible, Shown, Failed };

// Shows the window only when its visibility is known to be hidden; a failed
// query counts as visible.
ShowResult show_if_hidden(WindowHandle& w, const char* failure_prefix) {
  bool visible = true;
  try {
    visible = w.is_visible();
  } catch (const std::exception&) {
    return ShowResult::AlreadyVisible;
  }
  if (visible) return ShowResult::AlreadyVisible;
  return attempt(failure_prefix, [&] { w.show(); }) ? ShowResult::Shown : ShowResult::Failed;
}

void toggle_dashboard_action(ShortcutContext& ctx) {
  WindowBackend* backend = ctx.hooks.windows ? ctx.hooks.windows() : nullptr;
  WindowHandle* dashboard = backend != nullptr ? backend->find("dashboard") : nullptr;
  if (dashboard == nullptr) {
    try {
      // Thrown inside the try so that a missing backend is logged by the same handler as a failed
      // creation.
      if (backend == nullptr) throw WindowError("windows are not available");
      window::show_dashboard_window(*backend, "/dashboard");
      stderr_line("Dashboard window created and shown successfully");
    } catch (const std::exception& e) {
      stderr_line(std::string("Failed to create/show dashboard window: ") + e.what());
    }
    return;
  }
  bool visible = false;
  // With the visibility unknown, neither hiding nor showing would be a toggle, so nothing is done.
  if (!attempt("Failed to check dashboard visibility: ", [&] { visible = dashboard->is_visible(); })) return;
  if (visible) {
    attempt("Failed to hide dashboard window: ", [&] { dashboard->hide(); });
    return;
  }
  attempt("Failed to show dashboard window: ", [&] { dashboard->show(); });
  // Tried even when showing failed; each step logs its own failure.
  attempt("Failed to focus dashboard window: ", [&] { dashboard->focus(); });
}

// The action itself, on the main thread.
void run_action(ShortcutContext& ctx, const std::string& id) {
  // Handled before the main window is looked up, so the dashboard can be toggled while there is no
  // main window.
  if (id == "toggle_dashboard") {
    toggle_dashboard_action(ctx);
    return;
  }
  WindowHandle* main = find_window(ctx, "main");
  if (main == nullptr) return;
  WindowHandle& w = *main;
  if (id == "screenshot") {
    attempt("Failed to emit screenshot event: ", [&] { emit(ctx, "trigger-screenshot", json::Value::object()); });
  } else if (id == "focus_input") {
    // The result is dropped on purpose: focusing and the event are both tried whatever happened
    // here.
    show_if_hidden(w, nullptr);
    attempt(nullptr, [&] { w.focus(); });
    attempt(nullptr, [&] { emit(ctx, "focus-text-input", json::Value::object()); });
  } else if (id == "system_audio") {
    // A window that was already visible gets the event but not the focus, so the user's keyboard
    // stays where it is. A window that could not be shown gets no event.
    ShowResult shown = show_if_hidden(w, "Failed to show window: ");
    if (shown == ShowResult::Failed) return;
    if (shown == ShowResult::Shown) attempt("Failed to focus window: ", [&] { w.focus(); });
    attempt("Failed to emit system audio event: ", [&] { emit(ctx, "toggle-system-audio", json::Value::object()); });
  } else if (id == "toggle_window") {
    bool visible = false;
    if (!attempt("Failed to check window visibility: ", [&] { visible = w.is_visible(); })) return;
    if (visible) {
      attempt("Failed to hide window: ", [&] { w.hide(); });
      return;
    }
    attempt("Failed to show window: ", [&] { w.show(); });
    attempt("Failed to focus window: ", [&] { w.focus(); });
    // Sent only on the way to visible; the hiding branch has returned by now.
    attempt("Failed to emit focus-text-input event: ", [&] { emit(ctx, "focus-text-input", json::Value::object()); });
  } else if (id == "audio_recording") {
    ShowResult shown = show_if_hidden(w, nullptr);
    if (shown == ShowResult::Failed) return;
    if (shown == ShowResult::Shown) attempt("Failed to focus window: ", [&] { w.focus(); });
    attempt("Failed to emit audio recording event: ",
            [&] { emit(ctx, "start-audio-recording", json::Value::object()); });
  } else {
    // An id without a branch of its own is no error: it goes to the page as it stands, so
    // "my_action" arrives as {"action": "my_action"}.
    attempt("Failed to emit custom shortcut event: ", [&] {
      emit(ctx, "custom-shortcut-triggered", json::Value{{"action", id}});
    });
  }
}

// One move step, on the main thread.
void move_step(ShortcutContext& ctx, const std::string& direction) {
  WindowHandle* w = find_window(ctx, "main");
  if (w == nullptr) {
    stderr_line("Main window not found");
    return;
  }
  std::pair<int, int> pos;
  // Read afresh at each step, so a move made by someone else between two steps is built upon and
  // not undone.
  if (!attempt("Failed to get window position: ", [&] { pos = w->outer_position(); })) return;
  int dx = 0, dy = 0;
  if (direction == "up") {
    // Screen y grows downwards, so up is the negative direction.
    dy = -MOVE_STEP_PIXELS;
  } else if (direction == "down") {
    dy = MOVE_STEP_PIXELS;
  } else if (direction == "left") {
    dx = -MOVE_STEP_PIXELS;
  } else if (direction == "right") {
    dx = MOVE_STEP_PIXELS;
  } else {
    stderr_line("Invalid direction: " + direction);
    return;
  }
  // 32-bit wrapping arithmetic, done unsigned to stay defined.
  auto add = [](int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
  // For example, x = 2147483647 moved right by 1 would become -2147483648, where a signed addition
  // would be undefined.
  attempt("Failed to set window position: ", [&] { w->set_position(add(pos.first, dx), add(pos.second, dy)); });
}

// Takes direction and stop by value because the coroutine outlives the call that started it; ctx
// is a reference and must outlive the coroutine. The first step runs at once, without waiting for
// the timer.
asio::awaitable<void> repeat_move(ShortcutContext& ctx, std::string direction, StopFlag stop) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!stop->load()) {
    // Checked again on the main thread, so that no step starts once the key
    // has been released, however long the main thread kept us waiting.
    // Named, not a temporary inside the co_await: GCC 12 destroys such
    // temporaries twice.
    std::function<void()> step = [&ctx, direction, stop] {
      if (!stop->load()) move_step(ctx, direction);
    };
    asio::awaitable<void> on_main = ctx.hooks.await_on_main(std::move(step));
    co_await std::move(on_main);
    // Counted from the end of the step, so a slow main thread stretches the interval and steps do
    // not pile up. A stop during the wait is noticed when the timer fires.
    timer.expires_after(std::chrono::milliseconds(MOVE_REPEAT_MS));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// A binding whose accelerator has been parsed. The text is kept beside the hotkey because the
// table stores text.
struct Registration {
  std::string id;
  std::string accelerator;
  HotKey hotkey;
};

struct Failure {
  std::string id;
  std::string accelerator;
  std::string error;
};

// Works on the config alone and throws CommandError at the first bad accelerator, so its caller
// can still back out with nothing changed.
std::vector<Registration> registration_list(const ShortcutsConfig& config) {
  std::vector<Registration> list;
  for (const auto& [id, binding] : config.bindings) {
    // Skipped before parsing, so a bad accelerator in a disabled binding does not fail the update.
    if (!binding.enabled || binding.key.empty()) continue;
    if (id == "move_window") {
      // This binding's key holds modifiers only, and the direction is glued to its end. Trimming
      // turns " ctrl+alt " into "ctrl+alt", which becomes "ctrl+alt+up" and three more; a key of
      // blanks alone registers nothing.
      std::string modifiers(text::trim_ascii(binding.key));
      if (modifiers.empty()) continue;
      for (const char* direction : DIRECTIONS) {
        std::string accelerator = modifiers + "+" + direction;
        try {
          list.push_back(
              {"move_window_" + std::string(direction), accelerator, hotkeys::parse_accelerator(accelerator)});
        } catch (const hotkeys::AcceleratorError& e) {
          std::string text = "Invalid shortcut '" + accelerator + "' for move_window: " + e.what();
          stderr_line(text);
          throw CommandError(text);
        }
      }
      continue;
    }
    try {
      list.push_back({id, binding.key, hotkeys::parse_accelerator(binding.key)});
    } catch (const hotkeys::AcceleratorError& e) {
      std::string text = "Invalid shortcut '" + binding.key + "' for action '" + id + "': " + e.what();
      stderr_line(text);
      throw CommandError(text);
    }
  }
  return list;
}

// Suspends the calling coroutine until fn has run on the main thread, then resumes it on its own
// executor.
asio::awaitable<void> program_await_on_main(std::function<void()> fn) {
  auto executor = co_await asio::this_coro::executor;
  auto initiation = [executor, fn = std::move(fn)](auto handler) mutable {
    // The handler can only be moved, while a callable stored in a std::function must be copyable;
    // the shared pointer lets the lambdas below carry it.
    auto held = std::make_shared<decltype(handler)>(std::move(handler));
    shell::post_to_main([executor, fn, held] {
      try {
        fn();
      } catch (const std::exception& e) {
        // Caught here so that the post below is still reached; otherwise the waiting coroutine
        // would never resume.
        stderr_line(std::string("Window operation failed: ") + e.what());
      }
      // Posted back so that the coroutine does not go on running on the main thread. The handler
      // is moved out because it may be called only once.
      asio::post(executor, [held]() mutable { std::move (*held)(); });
    });
  };
  // Named, not a temporary inside the co_await (see repeat_move).
  auto done = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  co_await std::move(done);
}

}  // namespace

// The exit hook keeps a reference to app, so app must outlive the hooks.
Hooks program_hooks(App& app) {
  Hooks hooks;
  hooks.windows = [] { return window::backend(); };
  // fn is captured by reference, so this relies on the hand-over finishing the call before it
  // returns.
  hooks.run_on_main = [](const std::function<void()>& fn) { shell::run_on_main([&fn] { fn(); }); };
  hooks.await_on_main = program_await_on_main;
  hooks.exit = [&app] {
    if (app.shell() != nullptr) {
      app.shell()->exit(0);
    } else {
      std::exit(0);
    }
  };
  return hooks;
}

// The service's callback keeps a reference to ctx, so ctx must outlive the service.
void init_global_shortcut_plugin(ShortcutContext& ctx) {
  ctx.owned_service = hotkeys::make_hotkey_service(
      [&ctx](const HotKey& hotkey, hotkeys::KeyState state) { handle_hotkey(ctx, hotkey, state); });
  ctx.service = ctx.owned_service.get();
}

void shutdown_global_shortcuts(ShortcutContext& ctx) {
  stop_all_move_windows(ctx);
  // Cleared before the service is destroyed, so that a later service_of gives null and not a
  // dangling pointer.
  ctx.service = nullptr;
  ctx.owned_service.reset();
}

// Registers nothing: the bindings come with the first update_shortcuts.
void setup_global_shortcuts(ShortcutContext& ctx) {
  auto guard = lock_registered(ctx, "setup");
  stderr_line("Global shortcuts state initialized, waiting for frontend config");
}

void update_shortcuts(ShortcutContext& ctx, const ShortcutsConfig& config) {
  stderr_line("Updating shortcuts with " + std::to_string(config.bindings.size()) + " bindings");
  // Every accelerator is parsed before anything changes: one bad text leaves
  // the registered table and the running repeats as they were.
  std::vector<Registration> list = registration_list(config);

  // Done before the keys are unregistered: a key held at this moment may never report its release,
  // and its move would then run on.
  stop_all_move_windows(ctx);
  hotkeys::HotKeyService* service = service_of(ctx);

  {
    auto old = lock_registered(ctx, "unregister_all_shortcuts");
    for (const auto& [id, accelerator] : *old) {
      // The table holds only text, so the hotkey to release is parsed from it again.
      std::optional<HotKey> hotkey = try_parse(accelerator);
      if (!hotkey) continue;
      try {
        if (service == nullptr) throw hotkeys::HotKeyError(NOT_INITIALIZED);
        service->unregister_hotkey(*hotkey);
        stderr_line("Unregistered shortcut: " + id + " -> " + accelerator);
      } catch (const hotkeys::HotKeyError& e) {
        // Only logged: a key that cannot be released does not stop the others or the new
        // registrations.
        stderr_line("Failed to unregister shortcut " + accelerator + ": " + e.what());
      }
    }
  }

  // Registered without the table's lock: a press arriving meanwhile must not
  // wait for the desktop's answer.
  std::map<std::string, std::string> registered;
  std::vector<Failure> failures;
  for (const auto& r : list) {
    try {
      if (service == nullptr) throw hotkeys::HotKeyError(NOT_INITIALIZED);
      service->register_hotkey(r.hotkey);
      stderr_line("Registered shortcut: " + r.id + " -> " + r.accelerator);
      // Only keys that were accepted are entered, so the table never lists one whose registration
      // failed.
      registered[r.id] = r.accelerator;
    } catch (const hotkeys::HotKeyError& e) {
      stderr_line("Failed to register " + r.id + " shortcut: " + e.what());
      // One refused key does not end the loop; the failures are gathered and reported together.
      failures.push_back({r.id, r.accelerator, e.what()});
    }
  }

  {
    // Until this assignment a press is still looked up in the previous table.
    auto table = lock_registered(ctx, "update_shortcuts");
    *table = std::move(registered);
  }

  if (failures.empty()) return;
  if (find_window(ctx, "main") != nullptr) {
    json::Value payload = json::Value::array();
    // One inner array per failure, in the order id, accelerator, error.
    for (const auto& f : failures) payload.push_back(json::Value::array({f.id, f.accelerator, f.error}));
    attempt("Failed to emit shortcut registration error event: ",
            [&] { emit(ctx, "shortcut-registration-error", payload); });
  }
  std::string text;
  for (const auto& f : failures) {
    if (!text.empty()) text += "; ";
    text += f.id + " (" + f.accelerator + ") - " + f.error;
  }
  // Thrown after the table has been stored, so the shortcuts that did register keep working
  // although the caller sees an error. Two failures read "a (k1) - e1; b (k2) - e2".
  throw CommandError("Some shortcuts could not be registered: " + text);
}

// Copies the id out and lets go of the table before acting, because an action may have to wait for
// the main thread.
void handle_hotkey(ShortcutContext& ctx, const HotKey& hotkey, hotkeys::KeyState state) {
  std::optional<std::string> id;
  {
    auto table = lock_registered(ctx, "handler");
    for (const auto& [entry_id, accelerator] : *table) {
      // Compares parsed keys, not text, so the spelling need not match. Stored text that does not
      // parse gives nullopt, which equals no hotkey.
      if (try_parse(accelerator) == hotkey) {
        id = entry_id;
        break;
      }
    }
  }
  if (!id) return;
  bool is_move = id->starts_with(MOVE_PREFIX);
  if (state == hotkeys::KeyState::Pressed) {
    if (is_move) {
      start_move_window(ctx, id->substr(MOVE_PREFIX.size()));
      return;
    }
    stderr_line("Shortcut triggered: " + *id);
    handle_shortcut_action(ctx, *id);
  } else if (is_move) {
    stop_move_window(ctx, id->substr(MOVE_PREFIX.size()));
  }
}

// A move id given here makes a single step, whereas handle_hotkey sends move presses to
// start_move_window for repeating.
void handle_shortcut_action(ShortcutContext& ctx, const std::string& id) {
  if (id.starts_with(MOVE_PREFIX)) {
    std::string direction = id.substr(MOVE_PREFIX.size());
    // An id with the prefix but another ending, such as "move_window_far", falls through to
    // run_action and reaches the page as a custom shortcut.
    if (direction == "up" || direction == "down" || direction == "left" || direction == "right") {
      handle_move_window(ctx, direction);
      return;
    }
  }
  try {
    // id is captured by reference, so the hook must have run the action before it returns.
    ctx.hooks.run_on_main([&ctx, &id] { run_action(ctx, id); });
  } catch (const std::exception& e) {
    // The handler never fails; a failure of the main-thread hand-over itself
    // is still worth a line.
    stderr_line("Shortcut action " + id + " failed: " + e.what());
  }
}

void handle_move_window(ShortcutContext& ctx, const std::string& direction) {
  try {
    ctx.hooks.run_on_main([&ctx, &direction] { move_step(ctx, direction); });
  } catch (const std::exception& e) {
    stderr_line(std::string("Window operation failed: ") + e.what());
  }
}

void start_move_window(ShortcutContext& ctx, const std::string& direction) {
  auto tasks = ctx.moves.tasks.lock();  // a poisoned map is used silently
  // A held key may report further presses; a direction already moving is not started twice.
  // Different directions can run side by side.
  if (tasks->count(direction) != 0) return;
  // A new flag for each start: after a quick release and press the old coroutine still sees its
  // own flag set and ends, while the new one runs.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Spawned under the lock, so a release arriving now waits until the flag is in the map and can
  // be found.
  ctx.runtime.spawn(repeat_move(ctx, direction, stop));
  (*tasks)[direction] = stop;
}

void stop_move_window(ShortcutContext& ctx, const std::string& direction) {
  auto tasks = ctx.moves.tasks.lock();
  auto it = tasks->find(direction);
  // A release with no move running, for instance after stop_all_move_windows, is ignored.
  if (it == tasks->end()) return;
  // Erasing drops only the map's share of the flag; the coroutine holds its own and reads it at
  // its next check.
  it->second->store(true);
  tasks->erase(it);
}

// Sets the flags and returns without waiting for the coroutines to end.
void stop_all_move_windows(ShortcutContext& ctx) {
  auto tasks = ctx.moves.tasks.lock();
  for (auto& [direction, stop] : *tasks) stop->store(true);
  tasks->clear();
}

// Checks the text only. The desktop is not asked, so a key that passes can still be refused when
// it is registered.
bool validate_shortcut_key(const std::string& key) {
  try {
    hotkeys::parse_accelerator(key);
    return true;
  } catch (const hotkeys::AcceleratorError& e) {
    stderr_line("Invalid shortcut '" + key + "': " + e.what());
    return false;
  }
}

namespace {

// As in the argument records below, record_fields ties the JSON name to the member that receives
// it.
struct UpdateShortcutsArgs {
  ShortcutsConfig config;
  static constexpr std::string_view record_name = "UpdateShortcutsArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("config", &UpdateShortcutsArgs::config)}; }
};

struct ValidateShortcutKeyArgs {
  std::string key;
  static constexpr std::string_view record_name = "ValidateShortcutKeyArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("key", &ValidateShortcutKeyArgs::key)}; }
};

struct SetAlwaysOnTopArgs {
  bool enabled = false;
  static constexpr std::string_view record_name = "SetAlwaysOnTopArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("enabled", &SetAlwaysOnTopArgs::enabled)}; }
};

struct SetAppIconVisibilityArgs {
  bool visible = false;
  static constexpr std::string_view record_name = "SetAppIconVisibilityArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("visible", &SetAppIconVisibilityArgs::visible)};
  }
};

}  // namespace

// The handlers keep a reference to ctx, so ctx must outlive the table.
void register_shortcut_commands(CommandTable& table, ShortcutContext& ctx) {
  table.add_sync<UpdateShortcutsArgs>("update_shortcuts",
                                      [&ctx](CallContext&, const UpdateShortcutsArgs& a) -> json::Value {
                                        // A CommandError from here leaves the handler even when
                                        // some of the keys were registered.
                                        update_shortcuts(ctx, a.config);
                                        return nullptr;
                                      });
  table.add_sync<ValidateShortcutKeyArgs>(
      "validate_shortcut_key",
      [](CallContext&, const ValidateShortcutKeyArgs& a) -> json::Value { return validate_shortcut_key(a.key); });
  table.add_sync("get_registered_shortcuts", [&ctx](CallContext&) -> json::Value {
    auto table = lock_registered(ctx, "get_registered_shortcuts");
    json::Value out = json::Value::object();
    for (const auto& [id, accelerator] : *table) out[id] = accelerator;
    return out;
  });
  table.add_sync("check_shortcuts_registered", [&ctx](CallContext&) -> json::Value {
    auto table = lock_registered(ctx, "check_shortcuts_registered");
    // True as soon as one shortcut is registered, even if others failed.
    return !table->empty();
  });
  table.add_sync<SetAlwaysOnTopArgs>("set_always_on_top",
                                     [&ctx](CallContext&, const SetAlwaysOnTopArgs& a) -> json::Value {
                                       WindowHandle* w = find_window(ctx, "main");
                                       // An error here, while set_app_icon_visibility logs the
                                       // same absence and still succeeds.
                                       if (w == nullptr) throw CommandError("Main window not found");
                                       try {
                                         w->set_always_on_top(a.enabled);
                                       } catch (const std::exception& e) {
                                         throw CommandError(std::string("Failed to set always on top: ") + e.what());
                                       }
                                       return nullptr;
                                     });
  table.add_sync<SetAppIconVisibilityArgs>(
      "set_app_icon_visibility", [&ctx](CallContext&, const SetAppIconVisibilityArgs& a) -> json::Value {
        WindowHandle* w = find_window(ctx, "main");
        if (w == nullptr) {
          stderr_line("Main window not found on Linux");
          return nullptr;
        }
        try {
          // A visible icon means a taskbar entry.
          w->set_skip_taskbar(!a.visible);
        } catch (const std::exception& e) {
          throw CommandError(std::string("Failed to set panel visibility: ") + e.what());
        }
        return nullptr;
      });
  table.add_sync("exit_app", [&ctx](CallContext&) -> json::Value {
    // With program_hooks and no shell this ends the process, and the return below is not reached.
    ctx.hooks.exit();
    return nullptr;
  });
}

}  // namespace halvore::shortcuts

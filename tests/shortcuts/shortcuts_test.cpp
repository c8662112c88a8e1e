/*
 * Tests how a table of bindings becomes registered hotkeys, how presses and releases become
 * actions, and what the actions do to the windows. update_shortcuts parses the table, drops the
 * old registrations and makes the new ones; handle_hotkey finds the pressed key among them and
 * runs its action. Fakes record hotkey and window calls in order, so many checks compare whole
 * journals. A held move key repeats on the runtime's threads, so the tests share window state with
 * it under the main_thread mutex. CommandsTest reaches the same context through the dispatcher
 * with JSON arguments.
 */
#include "shortcuts/shortcuts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "support/fake_windows.hpp"

namespace halvore::shortcuts {
namespace {

using hotkeys::HotKey;
using hotkeys::KeyState;
using hotkeys::parse_accelerator;

// Registers in memory; accelerators listed in `refuse` fail with their text,
// as a key held by another program does.
class FakeHotKeys : public hotkeys::HotKeyService {
 public:
  void register_hotkey(const HotKey& h) override {
    // Recorded before either refusal, so `calls` also shows attempts that failed, while `held` has
    // just the keys that were accepted. Both use the canonical text, and so must the keys of
    // `refuse`.
    calls.push_back("register " + hotkeys::to_string(h));
    if (auto it = refuse.find(hotkeys::to_string(h)); it != refuse.end()) throw hotkeys::HotKeyError(it->second);
    if (!held.insert(hotkeys::to_string(h)).second) throw hotkeys::HotKeyError("already registered");
  }
  void unregister_hotkey(const HotKey& h) override {
    calls.push_back("unregister " + hotkeys::to_string(h));
    // Giving back a key that is not held throws, so a test can provoke a failed unregistration by
    // emptying `held`.
    if (held.erase(hotkeys::to_string(h)) == 0) throw hotkeys::HotKeyError("not registered");
  }
  std::map<std::string, std::string> refuse;
  std::vector<std::string> calls;
  std::set<std::string> held;
};

// The fake's windows are touched only while holding `main_thread`, which
// stands for the main thread of the program.
asio::awaitable<void> run_locked(std::recursive_mutex* main_thread, std::function<void()> fn) {
  // The mutex comes as a pointer and fn by value, so the coroutine's own frame keeps what it needs
  // after the caller has moved on. Nothing suspends between lock and unlock, so the thread that
  // locked the mutex also releases it, as a recursive_mutex requires.
  std::lock_guard lock(*main_thread);
  fn();
  co_return;
}

class ShortcutsTest : public ::testing::Test {
 protected:
  ShortcutsTest() {
    ctx.service = &hotkeys;
    main_window = &windows.add("main");
    main_window->visible = true;
    // The starting point that the move checks count from; main_position and wait_for_moves compare
    // with 500 on both axes.
    main_window->position = {500, 500};
  }
  ~ShortcutsTest() override {
    // Repeats have to end and the runtime has to stop before any member is destroyed. Their steps
    // use ctx, the mutex and the windows, and ctx, being declared last, would be the first to go.
    stop_all_move_windows(ctx);
    runtime.stop();
  }

  Hooks hooks() {
    Hooks h;
    h.windows = [this]() -> window::WindowBackend* { return &windows; };
    // Runs fn on the calling thread and returns when it is done. The mutex is recursive because
    // tests hold it while they call update or handle_hotkey, which may come back through this hook
    // on the same thread.
    h.run_on_main = [this](const std::function<void()>& fn) {
      std::lock_guard lock(main_thread);
      fn();
    };
    // Only builds the awaitable; the lock is taken and fn runs once it is awaited.
    h.await_on_main = [this](std::function<void()> fn) { return run_locked(&main_thread, std::move(fn)); };
    h.exit = [this] { ++exits; };
    return h;
  }

  static ShortcutsConfig config(std::initializer_list<std::tuple<std::string, std::string, bool>> rows) {
    ShortcutsConfig c;
    // Keyed by id, so a second row with the same id would replace the first.
    for (const auto& [id, key, enabled] : rows) c.bindings[id] = ShortcutBinding{id, key, enabled};
    return c;
  }

  // The command's error text, or "" on success; standard error in `err`.
  std::string update(const ShortcutsConfig& c, std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    std::string error;
    // Only a CommandError becomes text; an exception of another type leaves the helper and fails
    // the test.
    try {
      update_shortcuts(ctx, c);
    } catch (const CommandError& e) {
      error = e.what();
    }
    std::string captured = ::testing::internal::GetCapturedStderr();
    if (err) *err = captured;
    return error;
  }

  // Returns a copy made while the lock is held, so callers can compare it without keeping the
  // table locked.
  std::map<std::string, std::string> registered() { return *ctx.registered.map.lock(); }

  std::pair<int, int> main_position() {
    std::lock_guard lock(main_thread);
    return main_window->position;
  }

  std::pair<int, int> wait_for_moves(int steps) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      auto pos = main_position();
      // One step is 12 pixels, so wait_for_moves(3) returns once either axis is at least 36 away
      // from 500. That is a lower bound: a running repeat may have gone further, so callers must
      // not expect an exact position.
      if (std::abs(pos.second - 500) >= 12 * steps || std::abs(pos.first - 500) >= 12 * steps) return pos;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the overlay did not move " << steps << " steps";
    // The failure is recorded but a position is still returned, so the test goes on to its later
    // checks.
    return main_position();
  }

  testing::FakeBackend windows;
  testing::FakeWindow* main_window = nullptr;
  std::recursive_mutex main_thread;
  FakeHotKeys hotkeys;
  int exits = 0;
  Runtime runtime{2};
  // Declared after all it is built from and all its hooks reach, so those members exist before it
  // and are destroyed after it.
  ShortcutContext ctx{runtime, hooks()};
};

TEST_F(ShortcutsTest, MoveWindowModifiersBecomeFourArrowShortcuts) {
  std::string err;
  // The blanks around "ctrl" are dropped before an arrow is added, so up becomes "ctrl+up".
  EXPECT_EQ(update(config({{"move_window", " ctrl ", true}}), &err), "");
  std::map<std::string, std::string> expected{{"move_window_down", "ctrl+down"},
                                              {"move_window_left", "ctrl+left"},
                                              {"move_window_right", "ctrl+right"},
                                              {"move_window_up", "ctrl+up"}};
  EXPECT_EQ(registered(), expected);
  // Registration runs up, down, left, right, while the map above is sorted by id; the two orders
  // are separate.
  EXPECT_EQ(hotkeys.calls, (std::vector<std::string>{"register ctrl+up", "register ctrl+down", "register ctrl+left",
                                                     "register ctrl+right"}));
  EXPECT_NE(err.find("Updating shortcuts with 1 bindings\n"), std::string::npos);
  EXPECT_NE(err.find("Registered shortcut: move_window_up -> ctrl+up\n"), std::string::npos);
}

TEST_F(ShortcutsTest, DisabledEmptyAndBlankMoveBindingsAreSkipped) {
  // Each of these rows is passed over and not refused. An empty text would not parse, so the blank
  // and disabled rows have to be skipped before the parser sees them.
  const ShortcutsConfig tables[] = {
      config({{"move_window", "   ", true}}),
      config({{"move_window", "", true}}),
      config({{"move_window", "ctrl", false}}),
      config({{"screenshot", "", true}, {"toggle_window", "ctrl+h", false}}),
  };
  for (const auto& table : tables) {
    EXPECT_EQ(update(table), "");
    EXPECT_TRUE(registered().empty());
  }
  EXPECT_TRUE(hotkeys.calls.empty());
}

TEST_F(ShortcutsTest, AParseFailureChangesNothing) {
  ASSERT_EQ(update(config({{"screenshot", "ctrl+shift+s", true}, {"move_window", "ctrl", true}})), "");
  auto before = registered();
  hotkeys.calls.clear();
  start_move_window(ctx, "up");  // a move held while the table arrives

  struct Case {
    ShortcutsConfig table;
    std::string error;
  };
  // The first table begins with a good row: had registration started before the whole table was
  // parsed, ctrl+shift+e would appear in the calls. In the second, the text already ends in a key,
  // so adding "up" makes two keys. In the third, " ctrl+s" with its leading blank is accepted and
  // only toggle_window is at fault.
  const Case cases[] = {
      {config({{"a_custom", "ctrl+shift+e", true}, {"b_custom", "ctrl+nope", true}}),
       "Invalid shortcut 'ctrl+nope' for action 'b_custom': unknown key 'nope'"},
      {config({{"move_window", "ctrl+shift+x", true}}),
       "Invalid shortcut 'ctrl+shift+x+up' for move_window: the key must come last, but 'up' follows the key 'x'"},
      {config({{"screenshot", " ctrl+s", true}, {"toggle_window", "ctrl+", true}}),
       "Invalid shortcut 'ctrl+' for action 'toggle_window': empty name in shortcut (two '+' in a row, or '+' at an "
       "end)"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(update(c.table, &err), c.error);
    EXPECT_NE(err.find(c.error + "\n"), std::string::npos);
  }
  EXPECT_EQ(registered(), before);
  // Not even an unregister was tried, so parsing the new table comes before dropping the old one.
  EXPECT_TRUE(hotkeys.calls.empty());
  EXPECT_EQ(ctx.moves.tasks.lock()->count("up"), 1u);  // the repeat still runs
}

TEST_F(ShortcutsTest, RefusedAcceleratorsAreReportedTogetherAndTheRestStay) {
  // Two bindings are refused and the third is accepted, so one call shows both the report and the
  // registration that stays.
  hotkeys.refuse["ctrl+alt+g"] = "the shortcut is already taken by another program";
  hotkeys.refuse["ctrl+shift+s"] = "nope";
  std::string err;
  std::string error = update(
      config(
          {{"custom_x", "ctrl+alt+g", true}, {"screenshot", "ctrl+shift+s", true}, {"toggle_window", "ctrl+h", true}}),
      &err);
  // The command fails although toggle_window was registered, so an error does not mean that
  // nothing changed; the map tells what is in force.
  EXPECT_EQ(error,
            "Some shortcuts could not be registered: custom_x (ctrl+alt+g) - the shortcut is already taken by another "
            "program; screenshot (ctrl+shift+s) - nope");
  EXPECT_EQ(registered(), (std::map<std::string, std::string>{{"toggle_window", "ctrl+h"}}));
  // The event carries one row per refused binding: its id, its accelerator and the reason. The
  // error text says the same in one line.
  EXPECT_EQ(windows.journal, (std::vector<std::string>{
                                 "emit shortcut-registration-error "
                                 "[[\"custom_x\",\"ctrl+alt+g\",\"the shortcut is already taken by another program\"],"
                                 "[\"screenshot\",\"ctrl+shift+s\",\"nope\"]]"}));
  EXPECT_NE(err.find("Failed to register custom_x shortcut: the shortcut is already taken by another program\n"),
            std::string::npos);

  // Without the overlay there is nobody to tell: no event, same answer.
  testing::FakeBackend empty;
  // The hook is called when the windows are needed, so replacing it takes effect with the next
  // update. This backend has no "main" window.
  ctx.hooks.windows = [&empty]() -> window::WindowBackend* { return &empty; };
  hotkeys.refuse = {{"ctrl+j", "taken"}};
  EXPECT_EQ(update(config({{"custom_y", "ctrl+j", true}})),
            "Some shortcuts could not be registered: custom_y (ctrl+j) - taken");
  EXPECT_TRUE(empty.journal.empty());
  EXPECT_TRUE(registered().empty());
}

TEST_F(ShortcutsTest, EachTableReplacesThePreviousOne) {
  ASSERT_EQ(update(config({{"screenshot", "ctrl+shift+s", true}, {"toggle_window", "ctrl+h", true}})), "");
  hotkeys.calls.clear();
  std::string err;
  ASSERT_EQ(update(config({{"toggle_window", "ctrl+j", true}}), &err), "");
  // The old keys are all given back before the first new one is taken. In the other order, a key
  // that stays in the table would collide with its own earlier registration.
  EXPECT_EQ(hotkeys.calls,
            (std::vector<std::string>{"unregister ctrl+shift+s", "unregister ctrl+h", "register ctrl+j"}));
  EXPECT_EQ(hotkeys.held, (std::set<std::string>{"ctrl+j"}));
  EXPECT_NE(err.find("Unregistered shortcut: screenshot -> ctrl+shift+s\n"), std::string::npos);
  // An entry that no longer parses is passed over; an unregistration that
  // fails is only printed.
  ctx.registered.map.lock()->emplace("broken", "ctrl+nope");
  // Makes the fake forget the key behind the context's back, so that giving back ctrl+j throws
  // "not registered".
  hotkeys.held.clear();
  hotkeys.calls.clear();
  ASSERT_EQ(update(config({}), &err), "");
  EXPECT_EQ(hotkeys.calls, (std::vector<std::string>{"unregister ctrl+j"}));
  EXPECT_NE(err.find("Failed to unregister shortcut ctrl+j: not registered\n"), std::string::npos);
  EXPECT_EQ(err.find("broken"), std::string::npos);
  // The map ends up empty even though one entry did not parse and the other failed to unregister,
  // so neither is tried again with the next table.
  EXPECT_TRUE(registered().empty());
}

TEST_F(ShortcutsTest, PressesFindTheirBindingAndRunItsAction) {
  ASSERT_EQ(update(config({{"custom_x", "ctrl+shift+d", true}, {"screenshot", "ctrl+shift+s", true}})), "");
  ::testing::internal::CaptureStderr();
  // Written in another order and case than in the table: the match is on the parsed key, so
  // custom_x is still found.
  handle_hotkey(ctx, parse_accelerator("shift+ctrl+D"), KeyState::Pressed);
  handle_hotkey(ctx, parse_accelerator("ctrl+shift+d"), KeyState::Released);
  handle_hotkey(ctx, parse_accelerator("ctrl+shift+q"), KeyState::Pressed);  // not ours
  handle_hotkey(ctx, parse_accelerator("ctrl+shift+s"), KeyState::Pressed);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(windows.journal, (std::vector<std::string>{"emit custom-shortcut-triggered {\"action\":\"custom_x\"}",
                                                       "emit trigger-screenshot {}"}));
  // Four events give two lines: the release of a binding that is not a move prints nothing, nor
  // does a key outside the table.
  EXPECT_EQ(err, "Shortcut triggered: custom_x\nShortcut triggered: screenshot\n");
}

// One action run against a backend of its own. main_failing names the window operations that fail,
// and journal lists the expected calls in order, failed attempts included. When main_exists is
// false, the two fields about the main window are not used.
struct ActionCase {
  const char* name;
  std::string id;
  bool main_exists;
  bool main_visible;
  std::set<std::string> main_failing;
  std::vector<std::string> journal;
  std::string stderr_text;
};

TEST_F(ShortcutsTest, ActionsShowFocusAndEmitInTheirOrder) {
  const std::string E = "emit ";
  // The actions differ in how they take a failure. focus_input ignores them all and still emits;
  // toggle_window prints a failed show or focus and emits too. system_audio and audio_recording
  // stop if show fails, the first with a line and the second silently. If visibility is unknown,
  // focus_input skips show but still focuses, while toggle_window does nothing more. The dashboard
  // is created when it does not exist yet, with or without an overlay.
  const ActionCase cases[] = {
      {"screenshot", "screenshot", true, true, {}, {E + "trigger-screenshot {}"}, ""},
      {"screenshot without overlay", "screenshot", false, true, {}, {}, ""},
      {"focus_input hidden",
       "focus_input",
       true,
       false,
       {},
       {"main.is_visible", "main.show", "main.focus", E + "focus-text-input {}"},
       ""},
      {"focus_input ignores failures",
       "focus_input",
       true,
       false,
       {"show", "focus"},
       {"main.is_visible", "main.show", "main.focus", E + "focus-text-input {}"},
       ""},
      {"focus_input unknown visibility",
       "focus_input",
       true,
       false,
       {"is_visible"},
       {"main.is_visible", "main.focus", E + "focus-text-input {}"},
       ""},
      {"system_audio visible", "system_audio", true, true, {}, {"main.is_visible", E + "toggle-system-audio {}"}, ""},
      {"system_audio hidden",
       "system_audio",
       true,
       false,
       {},
       {"main.is_visible", "main.show", "main.focus", E + "toggle-system-audio {}"},
       ""},
      {"system_audio show fails",
       "system_audio",
       true,
       false,
       {"show"},
       {"main.is_visible", "main.show"},
       "Failed to show window: show failed\n"},
      {"system_audio focus fails",
       "system_audio",
       true,
       false,
       {"focus"},
       {"main.is_visible", "main.show", "main.focus", E + "toggle-system-audio {}"},
       "Failed to focus window: focus failed\n"},
      {"toggle_window visible", "toggle_window", true, true, {}, {"main.is_visible", "main.hide"}, ""},
      {"toggle_window hidden",
       "toggle_window",
       true,
       false,
       {},
       {"main.is_visible", "main.show", "main.focus", E + "focus-text-input {}"},
       ""},
      {"toggle_window goes on after failures",
       "toggle_window",
       true,
       false,
       {"show", "focus"},
       {"main.is_visible", "main.show", "main.focus", E + "focus-text-input {}"},
       "Failed to show window: show failed\nFailed to focus window: focus failed\n"},
      {"toggle_window unknown visibility",
       "toggle_window",
       true,
       true,
       {"is_visible"},
       {"main.is_visible"},
       "Failed to check window visibility: is_visible failed\n"},
      {"toggle_window hide fails",
       "toggle_window",
       true,
       true,
       {"hide"},
       {"main.is_visible", "main.hide"},
       "Failed to hide window: hide failed\n"},
      {"audio_recording hidden",
       "audio_recording",
       true,
       false,
       {},
       {"main.is_visible", "main.show", "main.focus", E + "start-audio-recording {}"},
       ""},
      {"audio_recording show fails silently",
       "audio_recording",
       true,
       false,
       {"show"},
       {"main.is_visible", "main.show"},
       ""},
      {"audio_recording visible",
       "audio_recording",
       true,
       true,
       {},
       {"main.is_visible", E + "start-audio-recording {}"},
       ""},
      {"custom", "my_thing", true, true, {}, {E + "custom-shortcut-triggered {\"action\":\"my_thing\"}"}, ""},
      {"toggle_dashboard without overlay",
       "toggle_dashboard",
       false,
       true,
       {},
       {"create_dashboard /dashboard", "dashboard.show", "dashboard.focus"},
       "Dashboard window created and shown successfully\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each case keeps windows and journal entries from carrying over; the hook
    // is pointed at it before the action runs.
    testing::FakeBackend backend;
    if (c.main_exists) {
      auto& w = backend.add("main");
      w.visible = c.main_visible;
      w.failing = c.main_failing;
    }
    ctx.hooks.windows = [&backend]() -> window::WindowBackend* { return &backend; };
    ::testing::internal::CaptureStderr();
    handle_shortcut_action(ctx, c.id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(backend.journal, c.journal);
  }
}

TEST_F(ShortcutsTest, DashboardToggleAndEmitFailures) {
  // With the window already there, the toggle takes the path that hides or shows it and creates
  // nothing.
  auto& dashboard = windows.add("dashboard");
  struct Case {
    bool visible;
    std::set<std::string> failing;
    std::vector<std::string> journal;
    std::string stderr_text;
  };
  const Case cases[] = {
      {true, {}, {"dashboard.is_visible", "dashboard.hide"}, ""},
      {false, {}, {"dashboard.is_visible", "dashboard.show", "dashboard.focus"}, ""},
      {false,
       {"show"},
       {"dashboard.is_visible", "dashboard.show", "dashboard.focus"},
       // A window that could not be shown cannot take the focus either.
       "Failed to show dashboard window: show failed\nFailed to focus dashboard window: window dashboard is hidden\n"},
      {true, {"is_visible"}, {"dashboard.is_visible"}, "Failed to check dashboard visibility: is_visible failed\n"},
  };
  for (const auto& c : cases) {
    // One window and one journal serve all the cases, so both are reset each time; otherwise a
    // show in one case would leave the window visible for the next.
    dashboard.visible = c.visible;
    dashboard.failing = c.failing;
    windows.journal.clear();
    ::testing::internal::CaptureStderr();
    handle_shortcut_action(ctx, "toggle_dashboard");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(windows.journal, c.journal);
  }

  // Makes every emit fail while the overlay stays visible, so the only trouble each action meets
  // is the event itself.
  windows.fail_emit = true;
  // The empty text for focus_input is intended: it drops a failed emit without a line, where the
  // other four print one.
  const std::pair<std::string, std::string> emits[] = {
      {"screenshot", "Failed to emit screenshot event: emit failed\n"},
      {"system_audio", "Failed to emit system audio event: emit failed\n"},
      {"audio_recording", "Failed to emit audio recording event: emit failed\n"},
      {"my_thing", "Failed to emit custom shortcut event: emit failed\n"},
      {"focus_input", ""},
  };
  for (const auto& [id, text] : emits) {
    ::testing::internal::CaptureStderr();
    handle_shortcut_action(ctx, id);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), text) << id;
  }
}

TEST_F(ShortcutsTest, MoveStepsAreTwelvePixels) {
  // Each step starts where the last one ended: up takes y from 500 to 488, down brings it back to
  // 500, then left and right do the same with x. Smaller y is higher on the screen.
  const std::pair<std::string, std::pair<int, int>> steps[] = {{"move_window_up", {500, 488}},
                                                               {"move_window_down", {500, 500}},
                                                               {"move_window_left", {488, 500}},
                                                               {"move_window_right", {500, 500}}};
  for (const auto& [id, pos] : steps) {
    handle_shortcut_action(ctx, id);
    EXPECT_EQ(main_window->position, pos) << id;
  }
  ::testing::internal::CaptureStderr();
  // Directions are matched exactly: "Up" with a capital is refused with a line and moves nothing.
  handle_move_window(ctx, "Up");
  // Each assignment replaces the set of failures, so the first call fails while reading the
  // position and the next one while writing it.
  main_window->failing = {"outer_position"};
  handle_move_window(ctx, "up");
  main_window->failing = {"set_position"};
  handle_move_window(ctx, "up");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Invalid direction: Up\nFailed to get window position: outer_position failed\n"
            "Failed to set window position: set_position failed\n");
}

TEST_F(ShortcutsTest, HoldingAMoveShortcutRepeatsUntilRelease) {
  ASSERT_EQ(update(config({{"move_window", "ctrl", true}})), "");
  handle_hotkey(ctx, parse_accelerator("ctrl+up"), KeyState::Pressed);
  handle_hotkey(ctx, parse_accelerator("ctrl+up"), KeyState::Pressed);  // a second press while held
  // Repeats are kept by direction, so the second press finds "up" already running and adds
  // nothing; two repeats would move the window at twice the pace.
  EXPECT_EQ(ctx.moves.tasks.lock()->size(), 1u);
  wait_for_moves(3);
  std::pair<int, int> at_release;
  {
    // With the main thread idle no step is under way: none may follow.
    std::lock_guard lock(main_thread);
    handle_hotkey(ctx, parse_accelerator("ctrl+up"), KeyState::Released);
    // Read under the same lock as the release, so no step can slip in between and make the later
    // comparison fail.
    at_release = main_window->position;
  }
  // Leaves time for a stray step to show itself; without the wait, a repeat that was still running
  // could pass the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(main_position(), at_release);
  EXPECT_EQ(at_release.first, 500);
  EXPECT_LT(at_release.second, 500);
  // The number of steps depends on timing, but each is whole: after three, y is 464 and 500 - 464
  // = 36 leaves no remainder.
  EXPECT_EQ((500 - at_release.second) % 12, 0);
  EXPECT_TRUE(ctx.moves.tasks.lock()->empty());

  // A new table stops every repeat too.
  handle_hotkey(ctx, parse_accelerator("ctrl+left"), KeyState::Pressed);
  wait_for_moves(1);
  {
    std::lock_guard lock(main_thread);
    // The same table as before, so it is the arrival of a table that stops the repeat, not a
    // change in its contents.
    ASSERT_EQ(update(config({{"move_window", "ctrl", true}})), "");
    at_release = main_window->position;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(main_position(), at_release);
}

// Calls a registered command the way the front end does.
class CommandsTest : public ShortcutsTest {
 protected:
  // ctx belongs to the base class and table to this one, so both exist when the commands are
  // registered, and the table is destroyed before the context its commands use.
  CommandsTest() { register_shortcut_commands(table, ctx); }

  Answer call(const std::string& name, const std::string& args) {
    std::promise<Answer> answer;
    Invocation inv;
    inv.command = name;
    inv.args = json::parse(args);
    // The command may answer from a runtime thread, so the answer passes through a promise. It is
    // captured by reference, which works because get() below keeps this frame alive until the
    // value is set.
    inv.resolve = [&answer](Answer a) { answer.set_value(std::move(a)); };
    Dispatcher dispatcher(table, runtime);
    EXPECT_TRUE(dispatcher.dispatch(std::move(inv)));
    return answer.get_future().get();
  }

  // Puts success and failure into one string, so a table can expect either in the same column.
  static std::string text(const Answer& a) { return a.ok ? "ok " + json::dump(a.value) : "error " + a.error; }

  CommandTable table;
};

TEST_F(CommandsTest, CommandsAnswerWithTheirTexts) {
  struct Case {
    std::string name, args, answer;
  };
  // The rows share one context and depend on their order. The first table registers the four moves
  // that the next two rows read back. Then a binding and a whole table arrive as arrays, their
  // fields in order; [{}] is a table with no bindings, so the following check answers false. Such
  // an array must have every field: two elements are too few for a binding, and none is too few
  // for a table.
  const Case cases[] = {
      {"update_shortcuts", R"({"config":{"bindings":{"move_window":{"action":"move","key":"alt","enabled":true}}}})",
       "ok null"},
      {"get_registered_shortcuts", "{}",
       R"(ok {"move_window_down":"alt+down","move_window_left":"alt+left","move_window_right":"alt+right","move_window_up":"alt+up"})"},
      {"check_shortcuts_registered", "{}", "ok true"},
      {"update_shortcuts", R"({"config":{"bindings":{"x":["x","ctrl+k",true]}}})", "ok null"},
      {"update_shortcuts", R"({"config":[{}]})", "ok null"},
      {"check_shortcuts_registered", "{}", "ok false"},
      {"update_shortcuts", R"({"config":{"bindings":{"x":{"action":"x","key":"ctrl+k"}}}})",
       "error invalid args `config` for command `update_shortcuts`: missing field `enabled`"},
      {"update_shortcuts", R"({"config":{"bindings":{"x":["x","ctrl+k"]}}})",
       "error invalid args `config` for command `update_shortcuts`: invalid length 2, expected struct ShortcutBinding "
       "with 3 elements"},
      {"update_shortcuts", R"({"config":[]})",
       "error invalid args `config` for command `update_shortcuts`: invalid length 0, expected struct ShortcutsConfig "
       "with 1 element"},
      {"update_shortcuts", R"({"config":"x"})",
       "error invalid args `config` for command `update_shortcuts`: invalid type: string \"x\", expected struct "
       "ShortcutsConfig"},
      {"validate_shortcut_key", R"({"key":"ctrl+shift+d"})", "ok true"},
      {"validate_shortcut_key", R"({"key":""})", "ok false"},
      {"set_always_on_top", R"({"enabled":true})", "ok null"},
      {"set_app_icon_visibility", R"({"visible":true})", "ok null"},
      {"exit_app", "{}", "ok null"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) EXPECT_EQ(text(call(c.name, c.args)), c.answer) << c.name << " " << c.args;
  std::string err = ::testing::internal::GetCapturedStderr();
  // An invalid key is an ordinary false to the caller, and the reason goes to standard error only.
  EXPECT_NE(err.find("Invalid shortcut '': empty shortcut\n"), std::string::npos);
  EXPECT_TRUE(main_window->on_top);
  // The command speaks of visibility and the window of skipping the taskbar, so the value is
  // turned round: visible true gives skip_taskbar false.
  EXPECT_FALSE(main_window->skip_taskbar);
  // exit_app goes through the exit hook, which only counts here, so the test program keeps running
  // and the command can still be answered.
  EXPECT_EQ(exits, 1);
}

TEST_F(CommandsTest, WindowCommandFailures) {
  // With both operations failing, each error must show the command's own words followed by the
  // reason from the window.
  main_window->failing = {"set_always_on_top", "set_skip_taskbar"};
  EXPECT_EQ(text(call("set_always_on_top", R"({"enabled":false})")),
            "error Failed to set always on top: set_always_on_top failed");
  EXPECT_EQ(text(call("set_app_icon_visibility", R"({"visible":false})")),
            "error Failed to set panel visibility: set_skip_taskbar failed");

  testing::FakeBackend empty;
  ctx.hooks.windows = [&empty]() -> window::WindowBackend* { return &empty; };
  // The two commands treat a missing overlay differently: this one answers with an error, while
  // set_app_icon_visibility below prints a line and answers ok.
  EXPECT_EQ(text(call("set_always_on_top", R"({"enabled":true})")), "error Main window not found");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(text(call("set_app_icon_visibility", R"({"visible":true})")), "ok null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Main window not found on Linux\n");
}

// A table whose earlier holder failed inside is used anyway, with one line
// naming the place.
TEST_F(CommandsTest, PoisonedTableIsRecoveredWithALine) {
  ASSERT_EQ(update(config({{"custom_x", "ctrl+k", true}})), "");
  struct Case {
    std::function<void()> run;
    std::string line;
  };
  // Each row locks the table at a different place and expects that place's name in the line. The
  // last one handles a release, which runs no action for a custom binding, so the line is all it
  // prints.
  const Case cases[] = {
      {[&] { EXPECT_EQ(text(call("get_registered_shortcuts", "{}")), R"(ok {"custom_x":"ctrl+k"})"); },
       "Mutex poisoned in get_registered_shortcuts, recovering...\n"},
      {[&] { EXPECT_EQ(text(call("check_shortcuts_registered", "{}")), "ok true"); },
       "Mutex poisoned in check_shortcuts_registered, recovering...\n"},
      {[&] { setup_global_shortcuts(ctx); },
       "Mutex poisoned in setup, recovering...\nGlobal shortcuts state initialized, waiting for frontend config\n"},
      {[&] { handle_hotkey(ctx, parse_accelerator("ctrl+k"), KeyState::Released); },
       "Mutex poisoned in handler, recovering...\n"},
  };
  for (const auto& c : cases) {
    // Poisoned before every case, so none of them depends on what an earlier one did to the table.
    ctx.registered.map.poison_for_test();
    ::testing::internal::CaptureStderr();
    c.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
  std::string err;
  ASSERT_EQ(update(config({{"custom_x", "ctrl+j", true}}), &err), "");
  // Nothing has poisoned the table since the last case, and still both places where
  // update_shortcuts locks it print their line: recovering lets the holder go on but does not
  // remove the mark.
  EXPECT_NE(err.find("Mutex poisoned in unregister_all_shortcuts, recovering...\n"), std::string::npos);
  EXPECT_NE(err.find("Mutex poisoned in update_shortcuts, recovering...\n"), std::string::npos);
  // The data stays usable throughout: the old binding is replaced by the new one as with an
  // unharmed table.
  EXPECT_EQ(registered(), (std::map<std::string, std::string>{{"custom_x", "ctrl+j"}}));
}

}  // namespace
}  // namespace halvore::shortcuts

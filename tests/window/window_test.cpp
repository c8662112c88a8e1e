/*
 * Drives the window functions through FakeBackend, whose windows live in memory, so no display is
 * needed. A test presets a monitor, positions or visibility, calls one function and looks at the
 * resulting window state. Operations named in a window's `failing` throw, which brings out the
 * error texts, and the backend's journal shows the order of calls. Placement reports WindowError
 * and the commands CommandError, while making the overlay visible swallows its failures.
 */
#include "window/window.hpp"

#include <gtest/gtest.h>

#include "support/fake_windows.hpp"

namespace halvore::window {
namespace {

using testing::FakeBackend;

TEST(Window, OverlayPlacement) {
  struct Case {
    std::optional<Monitor> monitor;
    int overlay_width;
    std::pair<int, int> expected;
  };
  // The window is centred across the monitor and put 54 below its top, both counted from the
  // monitor's corner. (1920 - 600) / 2 = 660, and on the monitor that starts at 1920 that gives
  // 2580. With 601 the half is dropped: 1319 / 2 = 659. In the narrow case (500 - 601) / 2 = -50,
  // where rounding down would give -51.
  const std::vector<Case> cases = {
      {Monitor{0, 0, 1920, 1080}, 600, {660, 54}},
      {Monitor{0, 0, 1920, 1080}, 601, {659, 54}},
      {Monitor{0, 0, 1366, 768}, 600, {383, 54}},
      // The primary monitor right of another: placed on the primary itself.
      {Monitor{1920, 0, 1920, 1080}, 600, {2580, 54}},
      {Monitor{0, 200, 1920, 1080}, 600, {660, 254}},
      // A window wider than the monitor: truncation toward zero.
      {Monitor{0, 0, 500, 400}, 601, {-50, 54}},
      // No primary monitor: left where it is.
      {std::nullopt, 600, {7, 9}},
  };
  for (const auto& c : cases) {
    FakeBackend b;
    b.monitor = c.monitor;
    auto& main = b.add("main");
    // A position that no placement yields, so a window that was left alone can be told from one
    // that was moved.
    main.position = {7, 9};
    main.size = {c.overlay_width, 100};
    setup_main_window(b);
    EXPECT_EQ(main.position, c.expected) << c.overlay_width;
  }
}

TEST(Window, PlacementFallsBackAndFails) {
  // With no window at all there is nothing to place, and that is an error.
  FakeBackend none;
  EXPECT_THROW(setup_main_window(none), WindowError);
  FakeBackend other;
  // Without a window called "main" another one is placed instead, here "halvore" and not "zzz".
  auto& w = other.add("halvore");
  other.add("zzz");
  setup_main_window(other);
  EXPECT_EQ(w.position, (std::pair<int, int>{660, 54}));
  FakeBackend failing;
  failing.add("main").failing = {"set_position"};
  EXPECT_THROW(setup_main_window(failing), WindowError);
}

TEST(Window, MoveWindowDirectionsAndWrapping) {
  struct Case {
    std::string direction;
    int32_t step;
    std::pair<int, int> from, to;
  };
  // A negative step reverses the direction: 100 - (-5) = 105. A step past the largest 32-bit value
  // wraps to the smallest instead of overflowing. That value is written as -2147483647 - 1 because
  // 2147483648 does not fit an int.
  const std::vector<Case> cases = {
      {"up", 12, {100, 100}, {100, 88}},   {"down", 12, {100, 100}, {100, 112}},
      {"left", 12, {100, 100}, {88, 100}}, {"right", 12, {100, 100}, {112, 100}},
      {"up", -5, {100, 100}, {100, 105}},  {"right", 1, {2147483647, 0}, {-2147483647 - 1, 0}},
  };
  for (const auto& c : cases) {
    FakeBackend b;
    auto& main = b.add("main");
    main.position = c.from;
    move_window(b, c.direction, c.step);
    EXPECT_EQ(main.position, c.to) << c.direction;
  }
  FakeBackend b;
  auto& main = b.add("main");
  main.position = {5, 5};
  try {
    // Directions are matched with their case, and a refused one leaves the window where it was.
    move_window(b, "Up", 12);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Invalid direction: Up");
  }
  EXPECT_EQ(main.position, (std::pair<int, int>{5, 5}));
  main.failing = {"outer_position"};
  // EXPECT_THROW looks only at the type, so the inner catch compares the text and throws the same
  // error on.
  EXPECT_THROW(
      {
        try {
          move_window(b, "up", 1);
        } catch (const CommandError& e) {
          EXPECT_STREQ(e.what(), "Failed to get window position: outer_position failed");
          throw;
        }
      },
      CommandError);
  FakeBackend empty;
  try {
    move_window(empty, "up", 1);
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Main window not found");
  }
}

TEST(Window, SetWindowHeightClamps) {
  struct Case {
    uint32_t height;
    std::optional<uint32_t> width;
    std::pair<double, double> size;
  };
  // The least size is 400 by 100, so a height of 50 becomes 100 and a width of 300 becomes 400.
  // Without a width the window keeps its own, 600 here. The largest 32-bit values end at 1920 by
  // 1080, the bounds of the fake's monitor.
  for (const auto& c : std::vector<Case>{{50, 300, {400, 100}},
                                         {120, std::nullopt, {600, 120}},
                                         {100, 401, {401, 100}},
                                         {0, 0, {400, 100}},
                                         {4294967295u, 4294967295u, {1920, 1080}}}) {
    FakeBackend b;
    auto& w = b.add("dashboard");
    set_window_height(b, "dashboard", c.height, c.width);
    EXPECT_EQ(w.inner, c.size);
  }
}

TEST(Window, SetWindowHeightStaysWithinThePrimaryMonitor) {
  struct Case {
    std::optional<window::Monitor> monitor;
    uint32_t height;
    std::optional<uint32_t> width;
    std::pair<double, double> size;
  };
  // The upper bound is the monitor's size divided by its scale: 3840 / 2 = 1920 and 2160 / 2 =
  // 1080. It wins over the least size, so 400 by 100 becomes 320 by 90. The monitor's position
  // plays no part. 2147483648 is one more than a signed 32-bit number holds and must still count
  // as large, not negative.
  const std::vector<Case> cases = {
      {window::Monitor{0, 0, 1920, 1080, 1}, 40000, 40000, {1920, 1080}},
      {window::Monitor{0, 0, 1920, 1080, 1}, 700, 2147483648u, {1920, 700}},
      {window::Monitor{0, 0, 1920, 1080, 1}, 1080, 1920, {1920, 1080}},
      {window::Monitor{1920, 0, 1366, 768, 1}, 900, 500, {500, 768}},
      // Sizes are logical: a monitor at scale 2 holds half as many.
      {window::Monitor{0, 0, 3840, 2160, 2}, 5000, 5000, {1920, 1080}},
      // A monitor smaller than the least size still bounds it.
      {window::Monitor{0, 0, 320, 90, 1}, 100, 400, {320, 90}},
      // No monitor known: the largest X window.
      {std::nullopt, 4294967295u, 4294967295u, {32767, 32767}},
  };
  for (const auto& c : cases) {
    FakeBackend b;
    b.monitor = c.monitor;
    auto& w = b.add("main");
    set_window_height(b, "main", c.height, c.width);
    EXPECT_EQ(w.inner, c.size) << "asked " << c.height;
  }
  FakeBackend b;
  b.add("main").failing = {"set_inner_size"};
  try {
    set_window_height(b, "main", 100, std::nullopt);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Failed to resize window: set_inner_size failed");
  }
}

TEST(Window, EnsureKeyboardFocus) {
  FakeBackend b;
  auto& main = b.add("main");
  main.visible = true;
  // An explicit false does nothing and is no error; leaving the value out counts as true.
  ensure_keyboard_focus(b, "main", false);
  EXPECT_FALSE(main.focused);
  ensure_keyboard_focus(b, "main", std::nullopt);
  EXPECT_TRUE(main.focused);
  auto& dash = b.add("dashboard");
  try {
    // Focusing does not show a hidden window. It fails instead, and the check below makes sure the
    // window stayed hidden.
    ensure_keyboard_focus(b, "dashboard", true);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Failed to focus window: window dashboard is hidden");
  }
  EXPECT_FALSE(dash.visible);
  dash.visible = true;
  ensure_keyboard_focus(b, "dashboard", true);
  EXPECT_TRUE(dash.focused);
  dash.failing = {"focus"};
  try {
    ensure_keyboard_focus(b, "dashboard", true);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Failed to focus window: focus failed");
  }
}

TEST(Window, RouteNormalisation) {
  // Blanks are trimmed first, then an empty route becomes the dashboard's own and a missing
  // leading slash is added.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"", "/dashboard"},
           {"   ", "/dashboard"},
           {"  settings  ", "/settings"},
           {"/dashboard/chats", "/dashboard/chats"},
           {"\t/x\n", "/x"},
       }) {
    EXPECT_EQ(normalize_route(in), out) << in;
  }
}

TEST(Window, ShowDashboardCreatesOrNavigates) {
  FakeBackend b;
  // The first call finds no dashboard and creates it with the route. The second finds the window,
  // so it sends the route as an event instead of creating another. Both then show before they
  // focus, as focusing a hidden window would fail.
  show_dashboard_window(b, " prep ");
  EXPECT_EQ(b.journal, (std::vector<std::string>{"create_dashboard /prep", "dashboard.show", "dashboard.focus"}));
  b.journal.clear();
  show_dashboard_window(b, "   ");
  EXPECT_EQ(b.journal, (std::vector<std::string>{R"(emit dashboard-navigate {"path":"/dashboard"})", "dashboard.show",
                                                 "dashboard.focus"}));

  struct Failure {
    bool exists;
    std::string op, text;
  };
  // The texts for a window just made say "new", so a message tells which of the two paths failed.
  for (const auto& f : std::vector<Failure>{
           {false, "create", "Failed to create dashboard window: create failed"},
           {false, "show", "Failed to show new dashboard window: show failed"},
           {false, "focus", "Failed to focus new dashboard window: focus failed"},
           {true, "emit", "Failed to emit dashboard navigation: emit failed"},
           {true, "show", "Failed to show dashboard window: show failed"},
           {true, "focus", "Failed to focus dashboard window: focus failed"},
       }) {
    FakeBackend fb;
    if (f.exists) fb.add("dashboard");
    // Creating and emitting fail through switches on the backend; showing and focusing fail
    // through the window itself.
    fb.fail_create = f.op == "create";
    fb.fail_emit = f.op == "emit";
    if (f.exists && f.op != "emit") fb.get("dashboard").failing = {f.op};
    if (!f.exists && f.op != "create") {
      // Make the window that create_dashboard adds fail.
      fb.add("dashboard-template");
    }
    try {
      if (!f.exists && f.op != "create") {
        show_dashboard_window(fb, "/dashboard");  // creates it
        fb.get("dashboard").failing = {f.op};
        // A second window cannot be made; check the created-path texts on a
        // backend whose new window fails right away instead.
        FakeBackend fresh;
        // Showing and focusing follow creation within the same call, so there is no moment to mark
        // the window from outside. This backend hands out a window that already fails `op`.
        struct FailingCreate : FakeBackend {
          std::string op;
          window::WindowHandle* create_dashboard(const std::string&) override {
            auto& w = add("dashboard");
            w.failing = {op};
            return &w;
          }
        } fc;
        fc.op = f.op;
        show_dashboard_window(fc, "/dashboard");
      } else {
        show_dashboard_window(fb, "/dashboard");
      }
      ADD_FAILURE() << "no error for " << f.op;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), f.text);
    }
  }
}

TEST(Window, ToggleDashboard) {
  FakeBackend b;
  toggle_dashboard(b);  // missing: created at /dashboard, shown, focused
  auto& d = b.get("dashboard");
  EXPECT_TRUE(d.visible);
  EXPECT_TRUE(d.focused);
  // The window is visible now, so this call hides it.
  toggle_dashboard(b);
  EXPECT_FALSE(d.visible);
  b.journal.clear();
  toggle_dashboard(b);
  // A window that was hidden is only shown and focused again. No navigation is emitted, so
  // toggling does not change the page.
  EXPECT_EQ(b.journal, (std::vector<std::string>{"dashboard.is_visible", "dashboard.show", "dashboard.focus"}));
  d.failing = {"is_visible"};
  try {
    toggle_dashboard(b);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Failed to check dashboard visibility: is_visible failed");
  }
}

// An exception from any of these calls would fail the test, so just calling them checks that a
// missing window and a failing show are both swallowed.
TEST(Window, EnsureOverlayVisibleNeverFails) {
  FakeBackend b;
  ensure_main_overlay_visible(b);  // no main: a line on stderr only
  auto& main = b.add("main");
  main.failing = {"show"};
  ensure_main_overlay_visible(b);
  main.failing.clear();
  ensure_main_overlay_visible(b);
  EXPECT_TRUE(main.visible);
  // The overlay is shown without taking the focus, so it does not draw the keyboard away from
  // another window.
  EXPECT_FALSE(main.focused);
}

}  // namespace
}  // namespace halvore::window

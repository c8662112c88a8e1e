/*
 * Sends window commands through a Dispatcher to a fake platform and checks the JSON answers, the
 * error texts and the actions that arrive. Queries read the fake's windows and monitors; actions
 * append a line to its calls. The calling window comes from the label in the invocation's context,
 * not from an argument. Tests edit the fake between calls to move a window or take monitors away.
 */
#include "shell/plugins/window_plugin.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "lib/runtime.hpp"

namespace halvore::shell {
namespace {

// Two monitors side by side, the primary on the right, and two windows.
class FakePlatform : public WindowPlatform {
 public:
  std::map<std::string, WindowFacts> windows;
  std::vector<MonitorInfo> screens;
  std::vector<std::string> calls;

  FakePlatform() {
    MonitorInfo left;
    left.name = "DP-1";
    left.geometry = {0, 0, 1920, 1080};
    left.work_area = {0, 32, 1920, 1048};
    // Left without a name, which the record must give as null. It is primary but comes second, so
    // an answer that simply took the first monitor would be caught.
    MonitorInfo right;
    right.geometry = {1920, 0, 2560, 1440};
    right.work_area = right.geometry;
    right.scale_factor = 2;
    right.primary = true;
    screens = {left, right};

    WindowFacts main;
    main.title = "Halvore";
    // Lies across the border at x = 1920: of its 600 columns, 20 are on the left monitor and 580
    // on the right.
    main.outer = {1900, 54, 600, 100};
    main.inner = main.outer;
    main.decorated = false;
    main.resizable = main.maximizable = false;
    main.visible = true;
    main.focused = true;
    windows["main"] = main;
    WindowFacts dashboard;
    dashboard.title = "Dashboard";
    dashboard.outer = {100, 80, 802, 631};
    // Differs from the outer rectangle in all four numbers, so a query that reads the wrong one
    // shows: the frame adds 1 pixel at each side and below, and 30 above.
    dashboard.inner = {101, 110, 800, 600};
    windows["dashboard"] = dashboard;
  }

  std::vector<std::string> labels() const override { return {"main", "dashboard"}; }
  std::optional<WindowFacts> facts(const std::string& label) const override {
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  std::vector<MonitorInfo> monitors() const override { return screens; }
  std::pair<int, int> cursor_position() const override { return {2000, 70}; }
  // Dark is not preferred here, so the theme query can answer "dark" only because of the name.
  ThemeHints theme_hints() const override { return {false, "Adwaita-dark"}; }
  void start_dragging(const std::string& label) override { calls.push_back("drag " + label); }
  void toggle_maximize(const std::string& label) override { calls.push_back("maximize " + label); }
  void set_position(const std::string& label, int x, int y) override {
    calls.push_back("move " + label + " " + std::to_string(x) + "," + std::to_string(y));
  }
};

class WindowPluginTest : public ::testing::Test {
 protected:
  Runtime runtime{1};
  CommandTable table;
  FakePlatform platform;
  bool available = true;

  void SetUp() override {
    // The lambda reads `available` when it is called, so a test can take the platform away after
    // registration.
    register_window_plugin(table, [this](const CallContext&) { return available ? &platform : nullptr; });
  }

  Answer call(const std::string& name, const std::string& label = "main",
              const json::Value& args = json::Value::object()) {
    // The answer is read right after dispatch with no waiting, so these commands must resolve
    // before dispatch returns. If one did not, this placeholder would show up as the error.
    Answer answer = Answer::failure("not answered");
    Invocation inv;
    inv.command = "plugin:window|" + name;
    inv.args = args;
    inv.context.window_label = label;
    inv.resolve = [&answer](Answer a) { answer = std::move(a); };
    EXPECT_TRUE(Dispatcher(table, runtime).dispatch(std::move(inv))) << name;
    return answer;
  }

  json::Value value(const std::string& name, const std::string& label = "main",
                    const json::Value& args = json::Value::object()) {
    Answer a = call(name, label, args);
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.value;
  }
};

TEST_F(WindowPluginTest, QueriesAnswerForTheCallingWindow) {
  struct Case {
    std::string command, label, expected;
  };
  const std::vector<Case> cases = {
      {"title", "main", R"("Halvore")"},
      {"title", "dashboard", R"("Dashboard")"},
      {"outer_position", "dashboard", R"({"x":100,"y":80})"},
      {"outer_size", "dashboard", R"({"width":802,"height":631})"},
      {"inner_position", "dashboard", R"({"x":101,"y":110})"},
      {"inner_size", "dashboard", R"({"width":800,"height":600})"},
      {"scale_factor", "main", "1.0"},
      {"is_visible", "main", "true"},
      {"is_visible", "dashboard", "false"},
      {"is_focused", "main", "true"},
      {"is_decorated", "main", "false"},
      {"is_resizable", "dashboard", "true"},
      {"is_maximizable", "main", "false"},
      {"is_always_on_top", "main", "false"},
      {"get_all_windows", "dashboard", R"(["main","dashboard"])"},
      {"cursor_position", "main", R"({"x":2000,"y":70})"},
      {"theme", "main", R"("dark")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label);
    // Comparing the dumped text also fixes the order of keys and the form of numbers: a scale
    // factor must print as 1.0, not 1.
    EXPECT_EQ(json::dump(value(c.command, c.label)), c.expected);
  }
}

TEST_F(WindowPluginTest, MonitorRecordsAndWhichMonitorIsMeant) {
  EXPECT_EQ(json::dump(value("available_monitors")),
            R"([{"name":"DP-1","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},)"
            R"("workArea":{"position":{"x":0,"y":32},"size":{"width":1920,"height":1048}},"scaleFactor":1.0},)"
            R"({"name":null,"position":{"x":1920,"y":0},"size":{"width":2560,"height":1440},)"
            R"("workArea":{"position":{"x":1920,"y":0},"size":{"width":2560,"height":1440}},"scaleFactor":2.0}])");
  // The flagged monitor, though it is not the first.
  EXPECT_EQ(value("primary_monitor")["position"]["x"], 1920);
  // The overlay straddles both, mostly on the right; the dashboard is on the left.
  EXPECT_EQ(value("current_monitor", "main")["position"]["x"], 1920);
  EXPECT_EQ(value("current_monitor", "dashboard")["position"]["x"], 0);
  // Now spans x from -900 to -100 and touches no monitor, so the answer is null and not the
  // nearest one.
  platform.windows["dashboard"].outer = {-900, 0, 800, 600};
  EXPECT_TRUE(value("current_monitor", "dashboard").is_null());

  struct Point {
    double x, y;
    json::Value monitor_x;  // null: no monitor
  };
  // Right and bottom edges are outside: 1919.5 still belongs to the left monitor, 1920 to the
  // right one, and 1920 + 2560 = 4480 to none. At x = 100, y = 1080 is below the left monitor
  // although the right one reaches further down. 1e12 does not fit an int, so it must not be
  // narrowed before the comparison.
  const std::vector<Point> points = {
      {0, 0, 0},          {1919, 1079, 0},      {1919.5, 10, 0},    {1920, 0, 1920},    {4479, 1439, 1920},
      {4480, 0, nullptr}, {100, 1080, nullptr}, {-0.5, 0, nullptr}, {1e12, 0, nullptr},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    json::Value m = value("monitor_from_point", "main", {{"x", p.x}, {"y", p.y}});
    EXPECT_EQ(m.is_null() ? json::Value(nullptr) : m["position"]["x"], p.monitor_x);
  }

  // With no monitor flagged, primary_monitor answers null and does not fall back to the first.
  for (auto& m : platform.screens) m.primary = false;
  EXPECT_TRUE(value("primary_monitor").is_null());
  platform.screens.clear();
  EXPECT_EQ(value("available_monitors"), json::Value::array());
  EXPECT_TRUE(value("current_monitor").is_null());
}

TEST_F(WindowPluginTest, ActionsReachTheCallingWindow) {
  value("start_dragging", "main");
  value("internal_toggle_maximize", "dashboard");
  value("set_position", "main", {{"x", -20}, {"y", 54}});
  // Each line names the window whose label was in the context, and the negative x arrives
  // unchanged.
  EXPECT_EQ(platform.calls, (std::vector<std::string>{"drag main", "maximize dashboard", "move main -20,54"}));
  EXPECT_EQ(call("set_position", "main", {{"x", 1}}).error,
            "invalid args `y` for command `plugin:window|set_position`: command plugin:window|set_position missing "
            "required key y");
}

TEST_F(WindowPluginTest, FailuresSayWhy) {
  // Here the platform exists but has no facts for the label, which gives a different text from
  // having no platform at all.
  EXPECT_EQ(call("outer_position", "ghost").error, "window ghost not found");
  available = false;
  EXPECT_EQ(call("outer_position").error, "Windows are not available");
  EXPECT_EQ(call("start_dragging").error, "Windows are not available");
  EXPECT_TRUE(platform.calls.empty());
}

TEST(WindowTheme, DarkWhenPreferredOrNamedSo) {
  struct Case {
    ThemeHints hints;
    std::string theme;
  };
  // Either hint is enough: the preference alone gives dark, and so does a name with "dark" in it,
  // whatever its case and whether ':' or '-' stands before it. An empty name counts as light.
  const std::vector<Case> cases = {
      {{false, "Adwaita"}, "light"},  {{true, "Adwaita"}, "dark"}, {{false, "Adwaita:dark"}, "dark"},
      {{false, "Yaru-Dark"}, "dark"}, {{false, ""}, "light"},
  };
  for (const auto& c : cases) EXPECT_EQ(theme_of(c.hints), c.theme) << c.hints.theme_name;
}

}  // namespace
}  // namespace halvore::shell

/*
 * Answers pages' questions about windows and monitors and passes their few window actions on. Each
 * handler asks `source` for the platform at the time of the call, reads fresh data from it and
 * turns the result into JSON, so no window state is kept between commands. Window queries and
 * actions use the label carried by the call, never one sent by the page. The choice of monitor and
 * theme is made by plain functions over values, apart from the platform.
 */
#include "shell/plugins/window_plugin.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace halvore::shell {

namespace {

struct PointArgs {
  double x = 0;
  double y = 0;
  static constexpr std::string_view record_name = "PointArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("x", &PointArgs::x), json::field("y", &PointArgs::y)};
  }
};

struct SetPositionArgs {
  int32_t x = 0;
  int32_t y = 0;
  static constexpr std::string_view record_name = "SetPositionArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("x", &SetPositionArgs::x), json::field("y", &SetPositionArgs::y)};
  }
};

using PlatformSource = std::function<WindowPlatform*(const CallContext&)>;

// Both an empty `source` and one that answers null end in the same error, so handlers can use the
// reference without a check.
WindowPlatform& require(const PlatformSource& source, const CallContext& call) {
  WindowPlatform* platform = source ? source(call) : nullptr;
  if (platform == nullptr) throw CommandError("Windows are not available");
  return *platform;
}

WindowFacts facts_of(WindowPlatform& platform, const std::string& label) {
  std::optional<WindowFacts> facts = platform.facts(label);
  if (!facts) throw CommandError("window " + label + " not found");
  return *facts;
}

json::Value optional_monitor(const std::optional<MonitorInfo>& monitor) {
  return monitor ? monitor_json(*monitor) : json::Value(nullptr);
}

// The shared area in pixels, 0 when there is none. For a monitor at (0, 0) of 1920x1080 and a
// window at (1820, 100) of 400x300, w is 1920 - 1820 = 100 and h is 400 - 100 = 300, giving 30000.
long long overlap(const Rect& a, const Rect& b) {
  long long w = std::min<long long>(1LL * a.x + a.width, 1LL * b.x + b.width) - std::max(a.x, b.x);
  long long h = std::min<long long>(1LL * a.y + a.height, 1LL * b.y + b.height) - std::max(a.y, b.y);
  // Both lengths are tested before multiplying: rectangles apart on both axes give two negative
  // lengths, whose product would look like a real area.
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

json::Value position_json(int x, int y) { return json::Value{{"x", x}, {"y", y}}; }

json::Value size_json(int width, int height) { return json::Value{{"width", width}, {"height", height}}; }

json::Value monitor_json(const MonitorInfo& m) {
  return json::Value{
      {"name", m.name ? json::Value(*m.name) : json::Value(nullptr)},
      {"position", position_json(m.geometry.x, m.geometry.y)},
      {"size", size_json(m.geometry.width, m.geometry.height)},
      {"workArea",
       {{"position", position_json(m.work_area.x, m.work_area.y)},
        {"size", size_json(m.work_area.width, m.work_area.height)}}},
      {"scaleFactor", m.scale_factor},
  };
}

std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, int x, int y) {
  for (const auto& m : monitors) {
    const Rect& g = m.geometry;
    // The sums are made in 64 bits because x + width can pass the range of int. With two 1920-wide
    // monitors side by side, x = 1919 is in the first and x = 1920 in the second. Where monitors
    // overlap, the first in the list wins.
    if (x >= g.x && y >= g.y && 1LL * x < 1LL * g.x + g.width && 1LL * y < 1LL * g.y + g.height) return m;
  }
  return std::nullopt;
}

std::optional<MonitorInfo> monitor_for(const std::vector<MonitorInfo>& monitors, const Rect& rect) {
  const MonitorInfo* best = nullptr;
  // Starting at 0 with a strict comparison leaves out monitors that share no area, and an empty
  // rectangle therefore matches none.
  long long best_area = 0;
  for (const auto& m : monitors) {
    long long area = overlap(m.geometry, rect);
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string theme_of(const ThemeHints& hints) {
  if (hints.prefer_dark) return "dark";
  std::string name = hints.theme_name;
  // The cast to unsigned char matters, since `tolower` is undefined for most negative values.
  // "Yaru-Dark" becomes "yaru-dark" and counts as dark.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("dark") != std::string::npos ? "dark" : "light";
}

void register_window_plugin(CommandTable& plugins, PlatformSource source) {
  // Queries of the calling window's state, each one field of its facts.
  auto query = [&plugins, source](const std::string& command, auto pick) {
    plugins.add_sync("plugin:window|" + command, [source, pick](CallContext& call) -> json::Value {
      return pick(facts_of(require(source, call), call.window_label));
    });
  };
  query("title", [](const WindowFacts& f) { return json::Value(f.title); });
  query("outer_position", [](const WindowFacts& f) { return position_json(f.outer.x, f.outer.y); });
  query("outer_size", [](const WindowFacts& f) { return size_json(f.outer.width, f.outer.height); });
  query("inner_position", [](const WindowFacts& f) { return position_json(f.inner.x, f.inner.y); });
  query("inner_size", [](const WindowFacts& f) { return size_json(f.inner.width, f.inner.height); });
  query("scale_factor", [](const WindowFacts& f) { return json::Value(f.scale_factor); });
  const std::pair<const char*, bool WindowFacts::*> flags[] = {
      {"is_always_on_top", &WindowFacts::always_on_top},
      {"is_closable", &WindowFacts::closable},
      {"is_decorated", &WindowFacts::decorated},
      {"is_enabled", &WindowFacts::enabled},
      {"is_focused", &WindowFacts::focused},
      {"is_fullscreen", &WindowFacts::fullscreen},
      {"is_maximizable", &WindowFacts::maximizable},
      {"is_maximized", &WindowFacts::maximized},
      {"is_minimizable", &WindowFacts::minimizable},
      {"is_minimized", &WindowFacts::minimized},
      {"is_resizable", &WindowFacts::resizable},
      {"is_visible", &WindowFacts::visible},
  };
  for (const auto& [name, flag] : flags) {
    query(name, [flag](const WindowFacts& f) { return json::Value(f.*flag); });
  }

  plugins.add_sync("plugin:window|current_monitor", [source](CallContext& call) -> json::Value {
    WindowPlatform& platform = require(source, call);
    WindowFacts facts = facts_of(platform, call.window_label);
    // The frame decides, decorations included: a window across two monitors belongs to the one
    // holding more of it, and one outside them all gives null.
    return optional_monitor(monitor_for(platform.monitors(), facts.outer));
  });
  plugins.add_sync("plugin:window|primary_monitor", [source](CallContext& call) -> json::Value {
    for (const auto& m : require(source, call).monitors()) {
      if (m.primary) return monitor_json(m);
    }
    return nullptr;
  });
  plugins.add_sync("plugin:window|available_monitors", [source](CallContext& call) -> json::Value {
    // Made an array from the start, so that a display without monitors is answered with [] and not
    // null.
    json::Value list = json::Value::array();
    for (const auto& m : require(source, call).monitors()) list.push_back(monitor_json(m));
    return list;
  });
  plugins.add_sync<PointArgs>(
      "plugin:window|monitor_from_point", [source](CallContext& call, const PointArgs& a) -> json::Value {
        // Physical pixels are whole: a point inside
        // pixel (x, y) has that pixel's monitor.
        auto pixel = [](double v) { return static_cast<int>(std::clamp(std::floor(v), -2147483648.0, 2147483647.0)); };
        // Has to come before `pixel`: NaN passes through the clamp unchanged, and casting it to
        // int is undefined.
        if (!std::isfinite(a.x) || !std::isfinite(a.y)) return nullptr;
        return optional_monitor(monitor_at(require(source, call).monitors(), pixel(a.x), pixel(a.y)));
      });
  plugins.add_sync("plugin:window|cursor_position", [source](CallContext& call) -> json::Value {
    auto [x, y] = require(source, call).cursor_position();
    return position_json(x, y);
  });
  plugins.add_sync("plugin:window|theme", [source](CallContext& call) -> json::Value {
    return theme_of(require(source, call).theme_hints());
  });
  plugins.add_sync("plugin:window|get_all_windows",
                   [source](CallContext& call) -> json::Value { return require(source, call).labels(); });

  plugins.add_sync("plugin:window|start_dragging", [source](CallContext& call) -> json::Value {
    // The label goes straight to the platform; unlike the queries, the actions do not look the
    // window up through `facts_of` first.
    require(source, call).start_dragging(call.window_label);
    return nullptr;
  });
  plugins.add_sync("plugin:window|internal_toggle_maximize", [source](CallContext& call) -> json::Value {
    require(source, call).toggle_maximize(call.window_label);
    return nullptr;
  });
  plugins.add_sync<SetPositionArgs>("plugin:window|set_position",
                                    [source](CallContext& call, const SetPositionArgs& a) -> json::Value {
                                      require(source, call).set_position(call.window_label, a.x, a.y);
                                      return nullptr;
                                    });
}

}  // namespace halvore::shell

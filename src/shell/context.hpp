// The compiled-in application context: configuration, access rules and the
// asset table, built once at start-up before the event loop runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/access_rules.hpp"
#include "shell/assets.hpp"

namespace halvore::shell {

// How a window looks and behaves at creation. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string url = "/";  // path on the app origin
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  // Logical position of the client area; the window system places the window
  // when unset.
  std::optional<double> x;
  std::optional<double> y;
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
  bool closable = true;
  bool shadow = true;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool all_workspaces = false;
  bool always_on_top = false;
  bool focus = true;
  bool visible = true;
  bool center = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;  // the build's own, not read from the document
  std::string identifier;
  std::vector<WindowSpec> windows;
  std::vector<std::string> sql_preload;
};

struct AppContext {
  AppConfig config;
  AccessRules access;
  const AssetTable* assets = nullptr;
};

// Parses the configuration document (config/app.json). Throws json::Error.
AppConfig parse_app_config(const json::Value& doc);

// Builds the context from the compiled-in files on a thread of its own with an
// 8 MiB stack and waits for it. A failure prints a line on standard error and
// ends the program with code 101.
AppContext build_context();

}  // namespace halvore::shell

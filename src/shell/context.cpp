/*
 * Turns the compiled-in app.json and capabilities.json into one AppContext. build_context starts a
 * thread in which build_thread parses both and leaves a context or an error text in a BuildJob on
 * the caller's stack. The join comes before the job is read, so the job stays alive for the thread
 * and needs no lock. Errors are caught inside the thread because an exception must not leave its
 * start function.
 */
#include "shell/context.hpp"

#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "app_log/log.hpp"
#include "lib/config_data.hpp"
#include "lib/version.hpp"

namespace halvore::shell {

namespace {

// A field set to null counts as present here and goes on to the caller's reader, unlike in
// optional_member, where null means the fallback.
const json::Value& member(const json::Value& obj, const char* key) {
  const json::Value* v = json::find_member(obj, key);
  if (v == nullptr) throw json::Error(std::string("missing field `") + key + "`");
  return *v;
}

template <class T>
T optional_member(const json::Value& obj, const char* key, T fallback) {
  const json::Value* v = json::find_member(obj, key);
  return v == nullptr || v->is_null() ? fallback : json::read<T>(*v);
}

// Minimum size, position and closable are not read from the document and keep their WindowSpec
// defaults.
WindowSpec parse_window(const json::Value& w) {
  WindowSpec s;
  s.label = json::read_string(member(w, "label"));
  std::string url = optional_member<std::string>(w, "url", "index.html");
  // "index.html" becomes "/", "overlay.html" becomes "/overlay.html", and "/overlay" stays as it
  // is.
  s.url = url == "index.html" ? "/" : (url.starts_with('/') ? url : "/" + url);
  s.title = optional_member<std::string>(w, "title", "");
  // Passing the field's current value as the fallback keeps the defaults in WindowSpec: without
  // "width" it stays 800.
  s.width = optional_member<double>(w, "width", s.width);
  s.height = optional_member<double>(w, "height", s.height);
  s.transparent = optional_member<bool>(w, "transparent", s.transparent);
  s.decorations = optional_member<bool>(w, "decorations", s.decorations);
  s.resizable = optional_member<bool>(w, "resizable", s.resizable);
  s.shadow = optional_member<bool>(w, "shadow", s.shadow);
  s.skip_taskbar = optional_member<bool>(w, "skipTaskbar", s.skip_taskbar);
  s.content_protected = optional_member<bool>(w, "contentProtected", s.content_protected);
  s.all_workspaces = optional_member<bool>(w, "visibleOnAllWorkspaces", s.all_workspaces);
  s.always_on_top = optional_member<bool>(w, "alwaysOnTop", s.always_on_top);
  s.focus = optional_member<bool>(w, "focus", s.focus);
  s.visible = optional_member<bool>(w, "visible", s.visible);
  s.center = optional_member<bool>(w, "center", s.center);
  return s;
}

std::string_view config_file(std::string_view name) {
  for (const auto& [file, text] : config_data::files()) {
    if (file == name) return text;
  }
  throw json::Error("missing configuration file " + std::string(name));
}

struct BuildJob {
  std::optional<AppContext> context;
  std::string error;
};

void* build_thread(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    // Braced initializers run left to right, so an error in app.json is reported before
    // capabilities.json is looked up.
    AppContext ctx{parse_app_config(json::parse(config_file("app.json"))),
                   AccessRules::from_json(json::parse(config_file("capabilities.json"))), &builtin_assets()};
    job->context.emplace(std::move(ctx));
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

}  // namespace

AppConfig parse_app_config(const json::Value& doc) {
  AppConfig c;
  c.product_name = json::read_string(member(doc, "productName"));
  c.version = std::string(version::TEXT);
  c.identifier = json::read_string(member(doc, "identifier"));
  // Document order is kept. Labels are not compared here; create_window throws when a label is
  // already taken.
  for (const auto& w : member(doc, "windows")) c.windows.push_back(parse_window(w));
  if (const auto* plugins = json::find_member(doc, "plugins")) {
    if (const auto* sql = json::find_member(*plugins, "sql")) {
      if (const auto* preload = json::find_member(*sql, "preload")) {
        c.sql_preload = json::read<std::vector<std::string>>(*preload);
      }
    }
  }
  return c;
}

AppContext build_context() {
  BuildJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_thread, &job);
  pthread_attr_destroy(&attr);
  // A failed create leaves thread unset, so this path must end before the join.
  if (rc != 0) {
    app_log::stderr_line("Failed to start the context thread");
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  // The optional decides success, since it is filled after both files have parsed; an error text
  // could be empty even on failure.
  if (!job.context) {
    app_log::stderr_line("Failed to build the application context: " + job.error);
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace halvore::shell

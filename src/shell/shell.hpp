// Our webview shell over GTK 3 and WebKitGTK: windows made from declarations,
// the app's own URL scheme serving the compiled-in assets, commands from pages
// answered through the dispatchers, and events delivered to every window in
// emission order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/app.hpp"
#include "shell/context.hpp"
#include "shell/window.hpp"

namespace halvore::shell {

inline constexpr std::string_view SCHEME = "halvore";
inline constexpr std::string_view ORIGIN = "halvore://localhost";

struct ShellOptions {
  bool automation = false;       // accept a WebDriver session
  std::string data_dir;          // website data (local storage) for all windows
  std::string cache_dir;
  bool console_to_stderr = false;  // page console messages on standard error
};

// True when `uri` belongs to the app's own origin.
bool is_app_uri(std::string_view uri);

class Shell {
 public:
  // Must be created on the main thread after gtk_init.
  Shell(App& app, const AppContext& context, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  App& app() { return app_; }
  const AppContext& context() const { return context_; }

  Window* create_window(const WindowSpec& spec);
  Window* find_window(std::string_view label) const;
  std::vector<Window*> windows() const;
  void destroy_window(std::string_view label);

  // Runs the main loop; `setup` runs once in its first iteration. Returns the
  // exit code given to `exit`.
  int run(std::function<void()> setup);
  void exit(int code);

  // Where links and window.open calls to outside addresses go (the opener);
  // nothing when unset.
  void set_external_link_handler(std::function<void(const std::string&)> handler) {
    external_link_ = std::move(handler);
  }

  // Internal: called from GTK and WebKit signal handlers.
  void on_script_message(Window* window, JSCValue* value, WebKitScriptMessageReply* reply);
  bool on_decide_policy(Window* window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_window_destroyed(Window* window);
  WebKitWebView* on_automation_create_view();
  void serve(WebKitURISchemeRequest* request);
  void open_external(const std::string& uri);

 private:
  void deliver_event(const std::string& name, const json::Value& payload);
  void answer(Window* window, WebKitScriptMessageReply* reply, JSCContext* js, const std::string& command,
              Answer answer);

  App& app_;
  const AppContext& context_;
  ShellOptions options_;
  std::string key_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  std::function<void(const std::string&)> external_link_;
  Dispatcher commands_;
  Dispatcher plugins_;
  int exit_code_ = 0;
};

}  // namespace halvore::shell

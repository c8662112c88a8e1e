// The GTK and WebKit side of the shell, shared by its own files and included
// nowhere outside src/shell:
//   shell.cpp               web context, main loop, event delivery
//   gtk_window_factory.cpp  windows and their views, window signals
//   webkit_scheme.cpp       the app's URL scheme serving the assets
//   webkit_navigation.cpp   navigation and download policy, outside links
//   webkit_ipc.cpp          script messages handed to the IPC router
//   webkit_automation.cpp   WebDriver sessions
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/ipc_router.hpp"
#include "shell/shell.hpp"
#include "shell/window_gtk.hpp"

namespace halvore::shell {

struct Shell::Impl {
  Impl(App& app, const AppContext& context, ShellOptions options, std::string key)
      : app(app), context(context), options(std::move(options)), router(app, context.access, std::move(key)) {}

  App& app;
  const AppContext& context;
  ShellOptions options;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  std::function<void(const std::string&)> external_link;
  IpcRouter router;
  int exit_code = 0;
};

// The shell of this process; signal handlers reach it through here.
Shell& running_shell();

// webkit_scheme.cpp: serves the app's scheme from the compiled-in assets.
void register_app_scheme(WebKitWebContext* context);

// webkit_navigation.cpp: signal handlers of every app view ("decide-policy",
// "create"); `data` is the Window.
gboolean on_decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data);
GtkWidget* on_create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

// webkit_ipc.cpp: "script-message-with-reply-received::halvore"; `data` is
// the Window.
gboolean on_script_message_cb(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data);

// webkit_automation.cpp: lets a WebDriver session drive the app's windows.
void allow_automation(WebKitWebContext* context);

}  // namespace halvore::shell

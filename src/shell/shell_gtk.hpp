// The GTK and WebKit side of the shell, shared by its own files and included
// nowhere outside src/shell:
//   shell.cpp               web context, main loop, event delivery
//   gtk_window_factory.cpp  windows and their views, window signals
//   webkit_scheme.cpp       the app's URL scheme serving the assets
//   webkit_navigation.cpp   navigation and download policy, outside links
//   webkit_downloads.cpp    saving the files that app pages download
//   webkit_permissions.cpp  media capture settings, permission requests
//   webkit_ipc.cpp          script messages and the page wire handed to the IPC router
//   webkit_automation.cpp   WebDriver sessions
//   window_platform_gtk.cpp the window plugin's monitors, pointer and drags
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/ipc_router.hpp"
#include "shell/page_wire.hpp"
#include "shell/plugins/window_plugin.hpp"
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
  // Page calls over the page extension's socket; null when the extension is
  // not beside the program (pages then use script messages).
  std::unique_ptr<PageWire> wire;
  std::unique_ptr<WindowPlatform> window_platform;
  int exit_code = 0;
};

// The shell of this process; signal handlers reach it through here.
Shell& running_shell();
// Null once the shell is gone (late signals while it is torn down).
Shell* running_shell_or_null();

// shell.cpp: an event for one window only (by label), queued behind every
// event emitted before it.
void deliver_to_window(Shell::Impl& shell, const std::string& label, const std::string& name,
                       const json::Value& payload);

// window_platform_gtk.cpp: the window plugin's window system.
std::unique_ptr<WindowPlatform> make_window_platform(Shell& shell);

// The event that tells a window's page that the window gained (true) or lost
// (false) the keyboard focus.
inline constexpr const char* FOCUS_CHANGED_EVENT = "window://focus-changed";

// webkit_scheme.cpp: serves the app's scheme from the compiled-in assets.
void register_app_scheme(WebKitWebContext* context);

// webkit_navigation.cpp: signal handlers of every app view ("decide-policy",
// "create"); `data` is the Window.
gboolean on_decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data);
GtkWidget* on_create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

// webkit_downloads.cpp: accepts and saves the downloads of app pages.
void connect_downloads(WebKitWebContext* context);

// webkit_permissions.cpp: turns on the microphone capture and the recorder
// of a view's settings, and answers its "permission-request"s.
void enable_media_capture(WebKitSettings* settings);
gboolean on_permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);

// webkit_ipc.cpp: "script-message-with-reply-received::halvore"; `data` is
// the Window.
gboolean on_script_message_cb(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data);

// webkit_ipc.cpp: loads the page extension into the web processes and
// serves its calls, when the extension is beside the program.
void connect_page_wire(Shell::Impl& shell);

// shell.cpp: 32 random hexadecimal digits.
std::string random_key();

// webkit_automation.cpp: lets a WebDriver session drive the app's windows.
void allow_automation(WebKitWebContext* context);

}  // namespace halvore::shell

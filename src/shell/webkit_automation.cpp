// WebDriver sessions (WebKitWebDriver): a session drives the app's main
// window rather than opening views of its own.
#include "lib/version.hpp"
#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

WebKitWebView* on_automation_create_view_cb(WebKitAutomationSession*, gpointer) {
  Shell& shell = running_shell();
  Window* main = shell.find_window("main");
  // With no window labelled "main", the first in the shell's list stands in; with no windows at
  // all the session gets null.
  if (main == nullptr && !shell.impl().windows.empty()) main = shell.impl().windows.front().get();
  return main ? native_view(*main) : nullptr;
}

void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Halvore");
  webkit_application_info_set_version(info, version::MAJOR, version::MINOR, version::PATCH);
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference, so ours is dropped here.
  webkit_application_info_unref(info);
  // Connected per session, since the session object first exists when this signal hands it over.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view_cb), nullptr);
}

}  // namespace

void allow_automation(WebKitWebContext* context) {
  // WebKit lets one context at a time allow automation, and without this "automation-started" is
  // not emitted.
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started_cb), nullptr);
}

}  // namespace halvore::shell

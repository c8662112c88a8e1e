// App windows: a GTK window around one web view that shares the shell's web
// context, carries the bridge script and answers to the window's declaration.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app_log/log.hpp"
#include "lib/environment.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

void on_window_destroyed(Shell& shell, Window* window) {
  auto& windows = shell.impl().windows;
  auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == window; });
  if (it == windows.end()) return;
  shell.app().page_calls().end_page(window->label());
  // The object may still be on the stack of the signal that destroyed it.
  std::shared_ptr<Window> doomed(it->release());
  windows.erase(it);
  post_to_main([doomed] {});
  if (windows.empty()) shell.exit(shell.impl().exit_code);
}

gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<Window*>(data)->handle_close_request() ? TRUE : FALSE;
}

void on_destroy_cb(GtkWidget*, gpointer data) { on_window_destroyed(running_shell(), static_cast<Window*>(data)); }

// The page's window API learns of focus changes of its own window only.
void on_active_changed_cb(GtkWindow* gtk, GParamSpec*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  deliver_to_window(running_shell().impl(), window->label(), FOCUS_CHANGED_EVENT,
                    json::Value(static_cast<bool>(gtk_window_is_active(gtk))));
}

void on_view_close_cb(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(native_window(*static_cast<Window*>(data))));
}

void on_web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  app_log::stderr_line("Web content of window " + window->label() + " ended (reason " +
                       std::to_string(static_cast<int>(reason)) + "), reloading");
  webkit_web_view_reload(view);
}

long process_uptime_ms();

// Diagnostics for start-up measurements: HALVORE_REPORT_LOAD=1 prints one
// line per finished page load with the time since the process started.
void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A new document replaces the page (a reload, a navigation, a restarted
  // web process): what the old page was waiting for ends with it.
  if (event == WEBKIT_LOAD_STARTED) running_shell().app().page_calls().end_page(window->label());
  if (event != WEBKIT_LOAD_FINISHED) return;
  static const bool report = env::Environment::process().raw("HALVORE_REPORT_LOAD") == "1";
  if (!report) return;
  app_log::stderr_line("page loaded " + window->label() + " " + std::to_string(process_uptime_ms()) + " ms");
}

long process_uptime_ms() {
  // Process start time from /proc (clock ticks since boot) against now.
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (f == nullptr) return -1;
  char buf[1024];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  unsigned long long start = 0;
  // Field 22 is the start time; after ')' come fields 3 onwards.
  int field = 2;
  for (const char* c = p + 1; *c && field < 22; ++c) {
    if (*c == ' ') {
      ++field;
      if (field == 22) start = std::strtoull(c + 1, nullptr, 10);
    }
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double uptime_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return static_cast<long>(uptime_ms - start * 1000.0 / ticks);
}

}  // namespace

Window* Shell::create_window(const WindowSpec& spec) {
  Impl& s = *impl_;
  // Labels name windows to pages, access rules and events: one window each.
  if (find_window(spec.label) != nullptr)
    throw std::runtime_error("a window labelled " + spec.label + " already exists");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"halvore://localhost/*", nullptr};
  std::string script = bridge_script(spec.label, s.router.key());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvore", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, s.options.console_to_stderr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  enable_media_capture(settings);

  // Every later window is related to the first (the overlay): one web
  // process serves them all instead of one each. Each view keeps its own
  // content manager, so calls still name the window they came from.
  // A related view takes its web context and its automation flag from the
  // view it is related to; WebKit refuses them given twice.
  WebKitWebView* related = s.windows.empty() ? nullptr : native_view(*s.windows.front());
  auto* view =
      related != nullptr
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings,
                                         "related-view", related, nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         s.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWindow* gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto window = std::make_unique<Window>(spec.label, std::make_unique<Window::Native>(Window::Native{gtk, view}));
  Window* w = window.get();
  s.windows.push_back(std::move(window));

  gtk_window_set_title(gtk, spec.title.c_str());
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(gtk));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(gtk), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(gtk), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_window_set_decorated(gtk, spec.decorations);
  gtk_window_set_resizable(gtk, spec.resizable);
  gtk_window_set_deletable(gtk, spec.closable);
  // Without decorations GTK draws no frame and so no shadow; with them the
  // window manager owns the frame.
  gtk_window_set_skip_taskbar_hint(gtk, spec.skip_taskbar);
  if (spec.all_workspaces) w->set_all_workspaces(true);
  w->set_always_on_top(spec.always_on_top);
  w->set_content_protected(spec.content_protected);
  gtk_window_set_accept_focus(gtk, TRUE);
  gtk_window_set_focus_on_map(gtk, spec.focus);
  gtk_window_set_default_size(gtk, static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (!spec.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(gtk), static_cast<int>(spec.width), static_cast<int>(spec.height));
  }
  if (spec.min_width > 0 || spec.min_height > 0) w->set_min_size(spec.min_width, spec.min_height);
  if (spec.center) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  if (spec.x && spec.y) {
    gtk_window_move(gtk, static_cast<int>(std::lround(*spec.x)), static_cast<int>(std::lround(*spec.y)));
  }
  gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(view));

  g_signal_connect(content, "script-message-with-reply-received::halvore", G_CALLBACK(on_script_message_cb), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), w);
  g_signal_connect(view, "create", G_CALLBACK(on_create_cb), w);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request_cb), w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close_cb), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_cb), w);
  g_signal_connect(gtk, "delete-event", G_CALLBACK(on_delete_cb), w);
  g_signal_connect(gtk, "destroy", G_CALLBACK(on_destroy_cb), w);
  g_signal_connect(gtk, "notify::is-active", G_CALLBACK(on_active_changed_cb), w);

  w->load_path(std::string(ORIGIN), spec.url);
  if (spec.visible) {
    w->show();
    if (spec.focus) w->focus();
  } else {
    gtk_widget_realize(GTK_WIDGET(gtk));
    gtk_widget_show(GTK_WIDGET(view));
  }
  return w;
}

void Shell::destroy_window(std::string_view label) {
  if (Window* w = find_window(label)) gtk_widget_destroy(GTK_WIDGET(native_window(*w)));
}

}  // namespace halvore::shell

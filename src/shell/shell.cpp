#include "shell/shell.hpp"

#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "app_log/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_thread.hpp"

namespace halvore::shell {

namespace {

Shell* g_shell = nullptr;

std::string random_key() {
  std::random_device rd;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) key += HEX[rd() % 16];
  return key;
}

// The reply object of one call, released on the main thread. A call whose
// command never answers (it was dropped) is rejected rather than left hanging.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string command;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::string cmd)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))), command(std::move(cmd)) {}

  void send(const std::string& envelope) {
    if (answered) return;
    answered = true;
    JSCValue* value = jsc_value_new_from_json(js, envelope.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "IPC answer could not be read");
    } else {
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    }
  }

  ~PendingReply() {
    if (!answered) {
      json::Value env = {{"ok", false}, {"error", "Command " + command + " was dropped"}};
      send(json::dump(env));
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

std::string envelope_text(const Answer& a) {
  json::Value env = json::Value::object();
  env["ok"] = a.ok;
  if (a.ok) {
    env["value"] = a.value;
  } else {
    env["error"] = a.error;
  }
  return json::dump(env);
}

gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  g_shell->on_script_message(static_cast<Window*>(data), value, reply);
  return TRUE;
}

gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
  return g_shell->on_decide_policy(static_cast<Window*>(data), decision, type);
}

GtkWidget* on_create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // window.open: outside addresses go to the opener; no second app window.
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (const char* uri = webkit_uri_request_get_uri(request)) g_shell->open_external(uri);
  return nullptr;
}

gboolean on_delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<Window*>(data)->handle_close_request() ? TRUE : FALSE;
}

void on_destroy_cb(GtkWidget*, gpointer data) { g_shell->on_window_destroyed(static_cast<Window*>(data)); }

void on_view_close_cb(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(static_cast<Window*>(data)->gtk()));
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
  if (event != WEBKIT_LOAD_FINISHED) return;
  static const bool report = [] {
    const char* v = std::getenv("HALVORE_REPORT_LOAD");
    return v != nullptr && std::string_view(v) == "1";
  }();
  if (!report) return;
  auto* window = static_cast<Window*>(data);
  app_log::stderr_line("page loaded " + window->label() + " " + std::to_string(process_uptime_ms()) + " ms");
}

void on_scheme_request_cb(WebKitURISchemeRequest* request, gpointer) { g_shell->serve(request); }

WebKitWebView* on_automation_create_view_cb(WebKitAutomationSession*, gpointer) {
  return g_shell->on_automation_create_view();
}

void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Halvore");
  webkit_application_info_set_version(info, 0, 1, 31);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view_cb), nullptr);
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

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(ORIGIN)) return false;
  auto rest = uri.substr(ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Shell::Shell(App& app, const AppContext& context, ShellOptions options)
    : app_(app),
      context_(context),
      options_(std::move(options)),
      key_(random_key()),
      commands_(app.commands(), app.runtime()),
      plugins_(app.plugins(), app.runtime()) {
  g_shell = this;
  mark_main_thread();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.c_str(), "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(SCHEME);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_scheme_request_cb, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started_cb), nullptr);
  }

  app_.set_shell(this);
  app_.events().set_window_sink(
      [this](const std::string& name, const json::Value& payload) { deliver_event(name, payload); });
}

Shell::~Shell() {
  app_.events().set_window_sink(nullptr);
  app_.set_shell(nullptr);
  for (auto& w : windows_) {
    g_signal_handlers_disconnect_by_data(w->gtk(), w.get());
  }
  if (web_context_ != nullptr) g_object_unref(web_context_);
  g_shell = nullptr;
}

Window* Shell::create_window(const WindowSpec& spec) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"halvore://localhost/*", nullptr};
  std::string script = bridge_script(spec.label, key_);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvore", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stderr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWindow* gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto window = std::make_unique<Window>(spec.label, gtk, view);
  Window* w = window.get();
  windows_.push_back(std::move(window));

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
  // Without decorations GTK draws no frame and so no shadow; with them the
  // window manager owns the frame.
  gtk_window_set_skip_taskbar_hint(gtk, spec.skip_taskbar);
  if (spec.all_workspaces) gtk_window_stick(gtk);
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
  gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(view));

  g_signal_connect(content, "script-message-with-reply-received::halvore", G_CALLBACK(on_script_message_cb), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), w);
  g_signal_connect(view, "create", G_CALLBACK(on_create_cb), w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close_cb), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed_cb), w);
  g_signal_connect(gtk, "delete-event", G_CALLBACK(on_delete_cb), w);
  g_signal_connect(gtk, "destroy", G_CALLBACK(on_destroy_cb), w);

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

Window* Shell::find_window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> Shell::windows() const {
  std::vector<Window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

void Shell::destroy_window(std::string_view label) {
  if (Window* w = find_window(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
}

void Shell::on_window_destroyed(Window* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  // The object may still be on the stack of the signal that destroyed it.
  std::shared_ptr<Window> doomed(it->release());
  windows_.erase(it);
  post_to_main([doomed] {});
  if (windows_.empty()) exit(exit_code_);
}

int Shell::run(std::function<void()> setup) {
  if (setup) post_to_main(std::move(setup));
  gtk_main();
  return exit_code_;
}

void Shell::exit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

void Shell::open_external(const std::string& uri) {
  if (!starts_with_any(uri, {"http://", "https://", "mailto:", "tel:"})) return;
  if (external_link_) external_link_(uri);
}

bool Shell::on_decide_policy(Window*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // App windows never leave the app's origin. A link the user follows to the
  // web or to mail goes to the system's opener instead.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_external(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView* Shell::on_automation_create_view() {
  Window* main = find_window("main");
  if (main == nullptr && !windows_.empty()) main = windows_.front().get();
  return main ? main->view() : nullptr;
}

void Shell::serve(WebKitURISchemeRequest* request) {
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  const AssetEntry* entry = nullptr;
  std::optional<std::string> bytes;
  if (raw_uri != nullptr && is_app_uri(raw_uri) && context_.assets != nullptr) {
    entry = context_.assets->lookup(path);
    if (entry != nullptr) bytes = context_.assets->read(*entry);
  }
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(bytes->size());
  GBytes* data = g_bytes_new_take(new char[1], 0);
  g_bytes_unref(data);
  auto* held = new std::string(std::move(*bytes));
  data = g_bytes_new_with_free_func(held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                    held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(entry->path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void Shell::deliver_event(const std::string& name, const json::Value& payload) {
  std::string script = "window.__HALVORE_DELIVER__&&window.__HALVORE_DELIVER__(" + json::dump(json::Value(name)) +
                       "," + json::dump(payload) + ")";
  post_to_main([this, script = std::move(script)] {
    for (const auto& w : windows_) {
      const char* uri = webkit_web_view_get_uri(w->view());
      if (uri != nullptr && is_app_uri(uri)) w->evaluate(script);
    }
  });
}

void Shell::on_script_message(Window* window, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), "");
  auto refuse = [&](const std::string& text) { pending->send(envelope_text(Answer::failure(text))); };

  // Only pages of our own origin, carrying this run's key, may call in.
  const char* page = webkit_web_view_get_uri(window->view());
  json::Value message;
  char* text = jsc_value_to_json(value, 0);
  try {
    message = json::parse(text ? text : "null");
  } catch (const json::Error&) {
    message = nullptr;
  }
  g_free(text);
  const json::Value* key = message.is_object() ? json::find_member(message, "key") : nullptr;
  if (page == nullptr || !is_app_uri(page) || key == nullptr || !key->is_string() ||
      key->get<std::string>() != key_) {
    refuse("IPC call refused: the calling page is not part of the application");
    return;
  }
  const json::Value* cmd = json::find_member(message, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    refuse("IPC call refused: no command name");
    return;
  }

  Invocation inv;
  inv.command = cmd->get<std::string>();
  pending->command = inv.command;
  if (const json::Value* args = json::find_member(message, "args")) inv.args = *args;
  if (const json::Value* bytes = json::find_member(message, "bytes")) inv.bytes_payload = bytes->is_boolean() && bytes->get<bool>();
  inv.context.app = &app_;
  inv.context.window_label = window->label();
  // The reply may only be touched on the main thread, so the last reference
  // to it is always let go there, whichever thread drops the resolver.
  struct MainThreadRelease {
    void operator()(std::shared_ptr<PendingReply>* p) const {
      post_to_main([p] { delete p; });
    }
  };
  std::shared_ptr<std::shared_ptr<PendingReply>> holder(new std::shared_ptr<PendingReply>(pending),
                                                        MainThreadRelease{});
  inv.resolve = [holder](Answer a) {
    std::shared_ptr<PendingReply> pending = *holder;
    // Serialise on the answering thread; deliver on the main thread, queued
    // behind every event emitted before this answer.
    std::string env = envelope_text(a);
    post_to_main([pending, env = std::move(env)] { pending->send(env); });
  };

  std::string name = inv.command;
  if (auto plugin = split_plugin_command(name)) {
    AccessDecision decision = context_.access.check(name, window->label());
    if (!decision.allowed) {
      refuse(decision.error);
      return;
    }
    inv.context.address_rules = std::move(decision.allow);
    if (!plugins_.dispatch(std::move(inv))) refuse("Command " + name + " not found");
    return;
  }
  if (!commands_.dispatch(std::move(inv))) refuse("Command " + name + " not found");
}

}  // namespace halvore::shell

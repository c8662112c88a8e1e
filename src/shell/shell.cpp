#include "shell/shell.hpp"

#include <random>

#include "shell/main_thread.hpp"
#include "shell/shell_gtk.hpp"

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

void deliver_event(Shell::Impl& shell, const std::string& name, const json::Value& payload) {
  std::string script = "window.__HALVORE_DELIVER__&&window.__HALVORE_DELIVER__(" + json::dump(json::Value(name)) +
                       "," + json::dump(payload) + ")";
  post_to_main([&shell, script = std::move(script)] {
    for (const auto& w : shell.windows) {
      const char* uri = webkit_web_view_get_uri(native_view(*w));
      if (uri != nullptr && is_app_uri(uri)) w->evaluate(script);
    }
  });
}

}  // namespace

Shell& running_shell() { return *g_shell; }

Shell::Shell(App& app, const AppContext& context, ShellOptions options)
    : impl_(std::make_unique<Impl>(app, context, std::move(options), random_key())) {
  g_shell = this;
  mark_main_thread();

  Impl& s = *impl_;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", s.options.data_dir.c_str(), "base-cache-directory", s.options.cache_dir.c_str(), nullptr);
  s.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(s.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  register_app_scheme(s.web_context);

  if (s.options.automation) allow_automation(s.web_context);

  s.app.set_shell(this);
  s.app.events().set_window_sink(
      [&s](const std::string& name, const json::Value& payload) { deliver_event(s, name, payload); });
}

Shell::~Shell() {
  Impl& s = *impl_;
  s.app.events().set_window_sink(nullptr);
  s.app.set_shell(nullptr);
  for (auto& w : s.windows) {
    g_signal_handlers_disconnect_by_data(native_window(*w), w.get());
  }
  if (s.web_context != nullptr) g_object_unref(s.web_context);
  g_shell = nullptr;
}

App& Shell::app() { return impl_->app; }

const AppContext& Shell::context() const { return impl_->context; }

Window* Shell::find_window(std::string_view label) const {
  for (const auto& w : impl_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> Shell::windows() const {
  std::vector<Window*> out;
  for (const auto& w : impl_->windows) out.push_back(w.get());
  return out;
}

int Shell::run(std::function<void()> setup) {
  if (setup) post_to_main(std::move(setup));
  gtk_main();
  return impl_->exit_code;
}

void Shell::exit(int code) {
  impl_->exit_code = code;
  gtk_main_quit();
}

void Shell::set_external_link_handler(std::function<void(const std::string&)> handler) {
  impl_->external_link = std::move(handler);
}

}  // namespace halvore::shell

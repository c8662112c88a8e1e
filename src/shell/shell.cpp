#include "shell/shell.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "shell/main_thread.hpp"
#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

Shell* g_shell = nullptr;

// Events wait in batches: every event emitted while a batch's turn on the main
// thread is still ahead joins it, and its turn hands each window one script
// with all of them, in emission order. A batch takes no event once anything
// else (a command's answer) was queued behind it, so that answers and events
// keep their order.
struct Delivery {
  bool every;  // for every window, or only for `label`
  std::string label;
  std::string call;  // "d(name,payload);"
};

struct EventBatch {
  std::vector<Delivery> items;
};

struct Outbox {
  std::mutex mutex;
  std::shared_ptr<EventBatch> open;  // the batch still taking events
  std::uint64_t ticket = 0;          // its place in the main thread's line
};

Outbox& outbox() {
  static auto* box = new Outbox;  // never destroyed: emitters may outlive the shell
  return *box;
}

std::string delivery_call(const std::string& name, const json::Value& payload) {
  return "d(" + json::dump(json::Value(name)) + "," + json::dump(payload) + ");";
}

void flush(Shell::Impl& shell, const std::shared_ptr<EventBatch>& batch) {
  std::vector<Delivery> items;
  {
    Outbox& box = outbox();
    std::lock_guard lock(box.mutex);
    items.swap(batch->items);
    if (box.open == batch) box.open.reset();
  }
  static constexpr std::string_view HEAD = "(function(d){if(!d)return;";
  static constexpr std::string_view TAIL = "})(window.__HALVORE_DELIVER__)";
  std::string script;
  for (const auto& w : shell.windows) {
    const char* uri = webkit_web_view_get_uri(native_view(*w));
    if (uri == nullptr || !is_app_uri(uri)) continue;
    script.assign(HEAD);
    bool any = false;
    for (const auto& d : items) {
      if (!d.every && d.label != w->label()) continue;
      script += d.call;
      any = true;
    }
    if (!any) continue;
    script += TAIL;
    // Over the page wire when the page is on it, so that the answers sent
    // there keep their place behind these events.
    if (!shell.wire || !shell.wire->deliver(webkit_web_view_get_page_id(native_view(*w)), script)) w->evaluate(script);
  }
}

void enqueue(Shell::Impl& shell, bool every, std::string label, std::string call) {
  Outbox& box = outbox();
  std::lock_guard lock(box.mutex);
  if (box.open && posted_to_main() == box.ticket) {
    box.open->items.push_back({every, std::move(label), std::move(call)});
    return;
  }
  auto batch = std::make_shared<EventBatch>();
  batch->items.push_back({every, std::move(label), std::move(call)});
  box.open = batch;
  box.ticket = post_to_main([&shell, batch] { flush(shell, batch); });
}

void deliver_event(Shell::Impl& shell, const std::string& name, const json::Value& payload) {
  enqueue(shell, true, {}, delivery_call(name, payload));
}

}  // namespace

void deliver_to_window(Shell::Impl& shell, const std::string& label, const std::string& name,
                       const json::Value& payload) {
  // Queued like every other event, so it keeps its place behind them.
  enqueue(shell, false, label, delivery_call(name, payload));
}

std::string random_key() {
  std::random_device rd;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) key += HEX[rd() % 16];
  return key;
}

Shell& running_shell() { return *g_shell; }

Shell* running_shell_or_null() { return g_shell; }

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
  connect_downloads(s.web_context);
  connect_page_wire(s);

  if (s.options.automation) allow_automation(s.web_context);
  s.window_platform = make_window_platform(*this);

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

WindowPlatform& Shell::window_platform() { return *impl_->window_platform; }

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

void Shell::after_first_load(std::string_view label, std::function<void()> fn) {
  Window* w = find_window(label);
  if (w == nullptr) return;
  WebKitWebView* view = native_view(*w);
  if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr) {
    post_to_main(std::move(fn));
    return;
  }
  struct Waiter {
    std::function<void()> fn;
    gulong handler = 0;
  };
  auto* waiter = new Waiter{std::move(fn)};
  waiter->handler = g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* self = static_cast<Waiter*>(data);
        post_to_main(std::move(self->fn));
        g_signal_handler_disconnect(v, self->handler);  // frees the waiter
      }),
      waiter, +[](gpointer data, GClosure*) { delete static_cast<Waiter*>(data); }, GConnectFlags(0));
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

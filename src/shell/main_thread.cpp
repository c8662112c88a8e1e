#include "shell/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace halvore::shell {

namespace {
std::atomic<std::thread::id> g_main_id{};

gboolean run_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  // Idle sources of one priority are dispatched in the order they were added,
  // which keeps events and command answers in emission order. Default priority
  // so that they are not starved by redraws.
  auto* heap = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, heap, destroy_fn);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace halvore::shell

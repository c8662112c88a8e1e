#include "shell/main_thread.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <glib.h>

namespace halvore::shell {

namespace {
std::atomic<std::thread::id> g_main_id{};

// Work for the main thread waits in one queue that a single idle source
// drains: one main-loop hop for everything posted meanwhile, however many
// calls and events there are, and no pile of sources for GLib to walk.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool armed = false;  // an idle source is attached and will drain the queue
  std::uint64_t posted = 0;
};

MainQueue& queue() {
  static auto* q = new MainQueue;  // never destroyed: late posts at exit stay safe
  return *q;
}

gboolean drain(gpointer) {
  MainQueue& q = queue();
  size_t count = 0;
  {
    std::lock_guard lock(q.mutex);
    count = q.items.size();
    q.armed = false;
  }
  // Work posted while these run waits for the next turn (a new source), so a
  // call made on the main thread never runs inline and the loop gets to draw
  // between. Each item leaves the queue only when it runs, so the queue shows
  // what is still waiting.
  for (size_t i = 0; i < count; ++i) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      // A nested main loop (a dialog) may have run some of them already.
      if (q.items.empty()) break;
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    fn();
  }
  return G_SOURCE_REMOVE;
}
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

std::uint64_t post_to_main(std::function<void()> fn) {
  MainQueue& q = queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(fn));
  if (!q.armed) {
    // Default priority so that the work is not starved by redraws.
    q.armed = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
  return ++q.posted;
}

std::uint64_t posted_to_main() {
  MainQueue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.posted;
}

}  // namespace halvore::shell

/*
 * Passes each named event to its listeners, then to one window sink, on the emitting thread. One
 * mutex guards the list, the ids and the sink; emit copies its targets under it and calls them
 * after release.
 */
#include "lib/events.hpp"

#include <memory>

namespace halvore {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

uint64_t EventBus::listen(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  uint64_t id = next_id_++;
  // Shared ownership keeps a listener alive for an emit that has already copied it, even if it is
  // unlistened meanwhile.
  listeners_.push_back({id, std::move(name), std::make_shared<Listener>(std::move(listener))});
  return id;
}

void EventBus::unlisten(uint64_t id) {
  std::lock_guard lock(mutex_);
  // An emit already under way may still call the listener after this returns; an unknown id
  // removes nothing.
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void EventBus::set_window_sink(WindowSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

bool EventBus::emit(std::string_view name, const json::Value& payload) {
  if (!is_valid_event_name(name)) return false;
  std::vector<std::shared_ptr<Listener>> targets;
  WindowSink sink;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : listeners_) {
      if (e.name == name) targets.push_back(e.listener);
    }
    sink = sink_;
  }
  // Listeners run outside the lock so that one may listen, unlisten or emit.
  for (const auto& l : targets) (*l)(payload);
  if (sink) sink(std::string(name), payload);
  return true;
}

}  // namespace halvore

// The one event bus. `emit` may be called from any thread: the payload goes to
// the program's own listeners at once (on the emitting thread) and to every
// window through the shell, which delivers window events in emission order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace halvore {

// Letters, digits and - / : _ only, not empty.
bool is_valid_event_name(std::string_view name);

class EventBus {
 public:
  using Listener = std::function<void(const json::Value& payload)>;
  using WindowSink = std::function<void(const std::string& name, const json::Value& payload)>;

  // A listener for one event name; returns an id for `unlisten`.
  uint64_t listen(std::string name, Listener listener);
  void unlisten(uint64_t id);

  // Sends the event to the listeners and the windows. Fails (returns false)
  // only for an invalid name.
  bool emit(std::string_view name, const json::Value& payload);

  // Set once by the shell.
  void set_window_sink(WindowSink sink);

 private:
  struct Entry {
    uint64_t id;
    std::string name;
    std::shared_ptr<Listener> listener;
  };
  std::mutex mutex_;
  std::vector<Entry> listeners_;
  uint64_t next_id_ = 1;
  WindowSink sink_;
};

}  // namespace halvore

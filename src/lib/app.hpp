// The application handle that commands receive: the event bus, the runtime,
// the command tables and the shell, alive for the whole process.
#pragma once

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "lib/page_calls.hpp"
#include "lib/runtime.hpp"

namespace halvore {

namespace shell {
class Shell;
}

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  EventBus& events() { return events_; }
  Runtime& runtime() { return runtime_; }
  CommandTable& commands() { return commands_; }
  CommandTable& plugins() { return plugins_; }
  PageCalls& page_calls() { return page_calls_; }

  // Set once the shell exists; null in tests that run without a desktop.
  shell::Shell* shell() const { return shell_; }
  void set_shell(shell::Shell* s) { shell_ = s; }

 private:
  EventBus events_;
  // Before the runtime: its tasks take themselves off the list until the
  // runtime has stopped.
  PageCalls page_calls_;
  Runtime runtime_{4};
  CommandTable commands_;
  CommandTable plugins_;
  shell::Shell* shell_ = nullptr;
};

}  // namespace halvore

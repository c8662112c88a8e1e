// The asynchronous calls each window's page still waits for. A page that goes
// away (a reload, a navigation, its window closing) takes its calls with it:
// their tasks are aborted, which closes their transfers, so that a page that
// is reloaded again and again cannot pile up threads and connections that
// nobody will ever read, nor see the events of work it no longer wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "lib/tasks.hpp"

namespace halvore {

class PageCalls {
 public:
  PageCalls() = default;
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;

  // Runs `body` as a task of the runtime owned by the page in `window`; the
  // task leaves the list when it ends.
  TaskHandle start(Runtime& runtime, const std::string& window, std::function<asio::awaitable<void>()> body);

  // Aborts every call of the page in `window`; returns how many there were.
  // Callable from any thread.
  size_t end_page(const std::string& window);

  // The calls of `window` still running.
  size_t pending(const std::string& window) const;

 private:
  void finished(const std::string& window, uint64_t id);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unordered_map<uint64_t, TaskHandle>> calls_;
};

}  // namespace halvore

#include "lib/page_calls.hpp"

#include <utility>
#include <vector>

namespace halvore {

namespace {

// Takes the call off its page's list however the body ends (an answer, an
// exception, or the abort unwinding the frame).
asio::awaitable<void> run_owned(std::function<void()> done, asio::awaitable<void> body) {
  struct OnExit {
    std::function<void()> done;
    ~OnExit() { done(); }
  } on_exit{std::move(done)};
  co_await std::move(body);
}

}  // namespace

TaskHandle PageCalls::start(Runtime& runtime, const std::string& window, std::function<asio::awaitable<void>()> body) {
  // Held while the task is added: a task that ends at once takes itself off
  // only after it is on.
  std::lock_guard lock(mutex_);
  TaskHandle task = spawn_task(runtime, [this, window, body = std::move(body)](TaskHandle self) {
    return run_owned([this, window, id = self.id()] { finished(window, id); }, body());
  });
  calls_[window].emplace(task.id(), task);
  return task;
}

size_t PageCalls::end_page(const std::string& window) {
  std::vector<TaskHandle> doomed;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(window);
    if (it == calls_.end()) return 0;
    for (auto& [id, task] : it->second) doomed.push_back(task);
    calls_.erase(it);
  }
  for (const TaskHandle& task : doomed) task.abort();
  return doomed.size();
}

size_t PageCalls::pending(const std::string& window) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(window);
  return it == calls_.end() ? 0 : it->second.size();
}

void PageCalls::finished(const std::string& window, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(window);
  if (it == calls_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) calls_.erase(it);
}

}  // namespace halvore

#include "lib/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "lib/stderr.hpp"

namespace halvore {

namespace {
// An idle blocking thread waits this long for more work before it ends, so a
// burst of transfers does not leave a crowd of sleeping threads behind.
constexpr auto IDLE_LINGER = std::chrono::seconds(30);
}  // namespace

BlockingPool::BlockingPool() : state_(std::make_shared<State>()) {}

BlockingPool::~BlockingPool() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->cv.notify_all();
}

void BlockingPool::post(std::function<void()> job) { post_to(state_, std::move(job)); }

std::function<void(std::function<void()>)> BlockingPool::poster() const {
  return [state = state_](std::function<void()> job) { post_to(state, std::move(job)); };
}

void BlockingPool::post_to(const std::shared_ptr<State>& state, std::function<void()> job) {
  std::unique_lock lock(state->mutex);
  state->jobs.push_back(std::move(job));
  if (state->idle >= state->jobs.size()) {
    state->cv.notify_one();
    return;
  }
  lock.unlock();
  std::thread(worker, state).detach();
}

void BlockingPool::worker(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    bool got = state->cv.wait_for(lock, IDLE_LINGER, [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (!got || state->jobs.empty()) break;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

Runtime::Runtime(unsigned workers) : guard_(asio::make_work_guard(io_)) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      stderr_line(std::string("Background task failed: ") + e.what());
    } catch (...) {
      stderr_line("Background task failed");
    }
  });
}

}  // namespace halvore

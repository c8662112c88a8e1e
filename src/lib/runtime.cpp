#include "lib/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "app_log/log.hpp"

namespace halvore {

namespace {
// An idle blocking thread waits this long for more work before it ends, so a
// burst of transfers does not leave a crowd of sleeping threads behind.
constexpr auto IDLE_LINGER = std::chrono::seconds(30);
}  // namespace

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  // Jobs still running (a hung transfer) cannot be interrupted here; the
  // threads are detached and the process is ending.
}

void BlockingPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    cv_.notify_one();
    return;
  }
  ++live_;
  lock.unlock();
  std::thread([this] { worker(); }).detach();
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(lock, IDLE_LINGER, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!got || (stopping_ && jobs_.empty())) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --live_;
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
      app_log::stderr_line(std::string("Background task failed: ") + e.what());
    } catch (...) {
      app_log::stderr_line("Background task failed");
    }
  });
}

}  // namespace halvore

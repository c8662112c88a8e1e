#include "lib/runtime.hpp"

#include <algorithm>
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
  std::list<std::shared_ptr<Worker>> workers;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->cv.notify_all();
    // Woken, each waiting thread takes one of the jobs left or ends.
    state_->settled.wait(lock, [&] {
      return std::all_of(state_->workers.begin(), state_->workers.end(),
                         [](const auto& w) { return w->busy || w->ended; });
    });
    workers.swap(state_->workers);
    // A job may wait on a peer that never answers: its thread is let go.
    for (auto& w : workers) {
      if (!w->ended) w->thread.detach();
    }
  }
  for (auto& w : workers) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void BlockingPool::post(std::function<void()> job) { post_to(state_, std::move(job)); }

std::function<void(std::function<void()>)> BlockingPool::poster() const {
  return [state = state_](std::function<void()> job) { post_to(state, std::move(job)); };
}

void BlockingPool::post_to(const std::shared_ptr<State>& state, std::function<void()> job) {
  std::list<std::shared_ptr<Worker>> ended;
  {
    std::lock_guard lock(state->mutex);
    state->jobs.push_back(std::move(job));
    if (state->idle >= state->jobs.size()) {
      state->cv.notify_one();
      return;
    }
    // Started under the lock, so the thread is stored before it runs.
    auto self = std::make_shared<Worker>();
    self->thread = std::thread(worker, state, self);
    if (state->stopping) {
      // The pool is gone and nobody is left to join it.
      self->thread.detach();
    } else {
      for (auto it = state->workers.begin(); it != state->workers.end();) {
        auto next = std::next(it);
        if ((*it)->ended) ended.splice(ended.end(), state->workers, it);
        it = next;
      }
      state->workers.push_back(std::move(self));
    }
  }
  for (auto& w : ended) w->thread.join();
}

void BlockingPool::worker(std::shared_ptr<State> state, std::shared_ptr<Worker> self) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    bool got = state->cv.wait_for(lock, IDLE_LINGER, [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (!got || state->jobs.empty()) break;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    self->busy = true;
    state->settled.notify_all();
    lock.unlock();
    job();
    // The job's captures go before the lock is taken: their destructors may
    // post more work.
    job = nullptr;
    lock.lock();
    self->busy = false;
  }
  self->ended = true;
  state->settled.notify_all();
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

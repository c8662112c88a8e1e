// Two small tools of the runtime that the audio path needs and Asio does not
// give as such: a task that can be aborted from any thread (the capture task,
// the transcription worker), and a fair asynchronous mutex with a try-lock
// (the transcription session holder, the capture commands).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>

#include "lib/runtime.hpp"

namespace halvore {

// The handle of one task started with `spawn_task`. Copies refer to the same
// task; dropping every copy does not stop it.
class TaskHandle {
 public:
  TaskHandle() = default;

  // Cancels the task at its current wait (or at its next one, if it is
  // running right now): the awaited operation fails with operation_aborted
  // and the rest of the body does not run. Callable from any thread; a
  // second call, or one after the task ended, does nothing.
  void abort() const;

  bool aborted() const { return state_ && state_->aborted.load(); }
  bool finished() const { return state_ && state_->finished.load(); }
  bool valid() const { return state_ != nullptr; }

  // A process-wide unique number of the task (0 for an empty handle).
  uint64_t id() const { return state_ ? state_->id : 0; }

 private:
  friend TaskHandle spawn_task(Runtime& runtime, std::function<asio::awaitable<void>(TaskHandle)> make);

  struct State {
    explicit State(asio::strand<asio::any_io_executor> s, uint64_t task_id) : strand(std::move(s)), id(task_id) {}
    // The task runs on its own strand; the cancellation signal is emitted on
    // that strand too, because an Asio signal must not be emitted while the
    // task installs or clears its handler on another thread.
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> aborted{false};
    std::atomic<bool> finished{false};
    uint64_t id;
  };
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// Starts the awaitable made by `make` (called once, with the task's own
// handle) on a new strand of the runtime. `make` should not itself be a
// coroutine lambda with captures: let it call a coroutine function that takes
// its inputs by value. An exception other than the abort itself is written to
// standard error.
TaskHandle spawn_task(Runtime& runtime, std::function<asio::awaitable<void>(TaskHandle)> make);

// Waits on a timer of the calling task's executor; aborting the task ends the
// wait with operation_aborted.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// A mutex for tasks: waiters are served in arrival order and wait without
// holding a thread. Hold it only for short work that does not wait.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The lock without waiting, or nothing when someone holds it or waits for it.
  std::optional<Guard> try_lock();

  // Waits for the lock. Not cancellable: an aborted waiter gets the lock when
  // its turn comes and releases it as its frame unwinds.
  asio::awaitable<Guard> lock();

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;  // each hands the lock to one waiting task
};

}  // namespace halvore

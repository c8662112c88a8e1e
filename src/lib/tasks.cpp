#include "lib/tasks.hpp"

#include <string>
#include <system_error>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "lib/stderr.hpp"

namespace halvore {
namespace {

std::atomic<uint64_t> NEXT_TASK_ID{0};

asio::awaitable<void> run_task(std::function<asio::awaitable<void>(TaskHandle)> make, TaskHandle self) {
  // An abort that came before the first step: the body never starts.
  if (self.aborted()) co_return;
  asio::awaitable<void> body = make(self);
  co_await std::move(body);
}

bool is_abort(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

void TaskHandle::abort() const {
  if (!state_ || state_->aborted.exchange(true)) return;
  auto state = state_;
  asio::post(state->strand, [state] { state->signal.emit(asio::cancellation_type::terminal); });
}

TaskHandle spawn_task(Runtime& runtime, std::function<asio::awaitable<void>(TaskHandle)> make) {
  auto state = std::make_shared<TaskHandle::State>(asio::make_strand(runtime.executor()), ++NEXT_TASK_ID);
  TaskHandle self(state);
  // Started through the strand's queue, never inline: the spawner may hold a
  // lock that the task's first steps take (a capture task whose stream ended
  // at once clears its own slot).
  asio::post(state->strand, [state, self, make = std::move(make)]() mutable {
    asio::co_spawn(state->strand, run_task(std::move(make), self),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                     state->finished = true;
                     if (!error || state->aborted.load() || is_abort(error)) return;
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       stderr_line(std::string("Background task failed: ") + e.what());
                     } catch (...) {
                       stderr_line("Background task failed");
                     }
                   }));
  });
  return self;
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, duration);
  auto wait = timer.async_wait(asio::use_awaitable);
  co_await std::move(wait);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  auto executor = co_await asio::this_coro::executor;
  // Named before it is awaited: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  auto wait = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, executor](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto hand_over = [held, executor] { asio::post(executor, std::move(*held)); };
        std::unique_lock lock(mutex_);
        if (!locked_) {
          // Released between the try above and now.
          locked_ = true;
          lock.unlock();
          hand_over();
          return;
        }
        waiters_.push_back(std::move(hand_over));
      },
      asio::use_awaitable);
  co_await std::move(wait);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the oldest waiter: it stays locked, so no
    // try_lock can slip in between.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace halvore

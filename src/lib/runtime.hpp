// The asynchronous runtime: an Asio io_context served by a few worker threads
// for tasks (async commands, capture, transcription worker, repeats), and a
// growable pool for blocking work (network transfers without time-outs, file
// and device work), so that a hung peer never starves other tasks.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace halvore {

// Threads created on demand; an idle thread waits a while for more work
// before it ends. When the pool goes, the threads that were waiting for work
// have ended before its destructor returns (a thread still ending while the
// process exits races the exit handlers of the libraries its jobs used); a
// thread still on a job is left to finish it.
class BlockingPool {
 public:
  BlockingPool();
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> job);

  // Hands work to the pool's threads like `post`, and keeps working after the
  // pool object is gone (the threads share the pool's state), for owners that
  // may be released late at shutdown.
  std::function<void(std::function<void()>)> poster() const;

  // Accepts a move-only callable (an Asio completion handler inside it).
  template <class F>
  void post_move_only(F job) {
    auto held = std::make_shared<F>(std::move(job));
    post([held] { (*held)(); });
  }

 private:
  // One thread of the pool.
  struct Worker {
    std::thread thread;
    bool busy = false;   // on a job
    bool ended = false;  // left its loop; joining it is quick
  };
  // Shared with the worker threads, which may outlive the pool: a job stuck
  // on a peer that never answers cannot be interrupted, and must not touch
  // freed memory when it finally returns.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;       // a job came, or the pool is stopping
    std::condition_variable settled;  // a worker took a job or ended
    std::deque<std::function<void()>> jobs;
    // The threads still to be joined, by the next post that starts a thread
    // or by the pool's destructor.
    std::list<std::shared_ptr<Worker>> workers;
    size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<State> state, std::shared_ptr<Worker> self);
  static void post_to(const std::shared_ptr<State>& state, std::function<void()> job);

  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a task that nobody waits for. An exception leaving it is written
  // to standard error and otherwise dropped.
  void spawn(asio::awaitable<void> task);

  // The blocking pool's poster (see BlockingPool::poster): fire-and-forget
  // blocking work, such as joining a thread that may take a while to end.
  std::function<void(std::function<void()>)> blocking_poster() const { return pool_.poster(); }

  // Runs `fn` on the blocking pool and resumes the awaiting task with its
  // result (or its exception).
  // Not a coroutine itself (see start_blocking): it hands back the awaitable
  // of the job's completion, which yields the job's result.
  //
  // Name the callable before awaiting: g++ 12 may destroy a closure that is
  // built inside a co_await expression twice. Write
  //   auto job = [...] { ... };
  //   auto r = co_await runtime.blocking(std::move(job));
  template <class F>
  auto blocking(F fn);

  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  BlockingPool pool_;
};

namespace detail {

// Starts `fn` on the pool and gives the awaitable of its completion.
//
// g++ 12 mishandles non-trivial objects that pass through Asio's awaitable
// initiation (its frame may destroy them twice), so nothing with a
// destructor goes through it: the job waits in a heap cell that the pool
// thread owns, and the initiation only carries plain pointers.
template <class F>
auto start_blocking(BlockingPool& pool, asio::io_context& io, F fn) {
  using R = std::invoke_result_t<F>;
  auto* cell = new F(std::move(fn));
  BlockingPool* pool_ptr = &pool;
  asio::io_context* io_ptr = &io;
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [pool_ptr, io_ptr, cell](auto handler) {
          // Resume on the awaiting task's own executor (a strand stays a strand).
          auto resume_on = asio::get_associated_executor(handler, io_ptr->get_executor());
          pool_ptr->post_move_only([cell, resume_on, handler = std::move(handler)]() mutable {
            std::unique_ptr<F> job(cell);
            std::exception_ptr error;
            try {
              (*job)();
            } catch (...) {
              error = std::current_exception();
            }
            job.reset();
            asio::post(resume_on, [handler = std::move(handler), error]() mutable { handler(error); });
          });
        },
        asio::use_awaitable);
  } else {
    static_assert(std::is_default_constructible_v<R>, "blocking work must return a default-constructible value");
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [pool_ptr, io_ptr, cell](auto handler) {
          auto resume_on = asio::get_associated_executor(handler, io_ptr->get_executor());
          pool_ptr->post_move_only([cell, resume_on, handler = std::move(handler)]() mutable {
            std::unique_ptr<F> job(cell);
            std::exception_ptr error;
            R value{};
            try {
              value = (*job)();
            } catch (...) {
              error = std::current_exception();
            }
            job.reset();
            asio::post(resume_on, [handler = std::move(handler), error, value = std::move(value)]() mutable {
              handler(error, std::move(value));
            });
          });
        },
        asio::use_awaitable);
  }
}

}  // namespace detail

template <class F>
auto Runtime::blocking(F fn) {
  return detail::start_blocking(pool_, io_, std::move(fn));
}

}  // namespace halvore

// Work for the main thread. The GTK main loop owns the main thread; every
// window operation and every delivery to a page happens there.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <type_traits>

namespace halvore::shell {

// Marks the calling thread as the main thread; called once by the shell.
void mark_main_thread();
bool on_main_thread();

// Queues `fn` to run on the main thread. Calls made one after another are run
// in that order, whichever threads they come from; a call made on the main
// thread is queued too, never run inline, so it keeps its place in line.
// Returns the call's place in line (1 for the first call of the process).
std::uint64_t post_to_main(std::function<void()> fn);
// The place in line of the last call queued so far.
std::uint64_t posted_to_main();

// Runs `fn` on the main thread and waits for its result. Called on the main
// thread it runs inline. Never call it while holding a lock that main-thread
// code may take.
template <class F>
auto run_on_main(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  std::promise<R> done;
  auto result = done.get_future();
  post_to_main([&done, &fn] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        done.set_value();
      } else {
        done.set_value(fn());
      }
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace halvore::shell

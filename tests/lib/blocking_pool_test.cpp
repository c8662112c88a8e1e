#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lib/runtime.hpp"

namespace halvore {
namespace {

using namespace std::chrono_literals;

// Stands for a library's per-thread state (a TLS library's error queue, an
// allocator's cache) that is cleaned up as the thread ends, and takes a while.
std::atomic<int> threads_cleaned{0};
struct SlowThreadCleanup {
  bool armed = false;
  ~SlowThreadCleanup() {
    if (!armed) return;
    std::this_thread::sleep_for(100ms);
    ++threads_cleaned;
  }
};
thread_local SlowThreadCleanup cleanup;

// Exit handlers run as soon as the pool is gone; a pool thread still ending
// then frees memory those handlers are tearing down.
TEST(BlockingPool, ThreadsWaitingForWorkHaveEndedWhenThePoolIsGone) {
  threads_cleaned = 0;
  {
    BlockingPool pool;
    // Three jobs held together, so that three threads start.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0}, done{0};
    for (int i = 0; i < 3; ++i) {
      pool.post([&, released] {
        cleanup.armed = true;
        ++started;
        released.wait();
        ++done;
      });
    }
    while (started < 3) std::this_thread::sleep_for(1ms);
    release.set_value();
    while (done < 3) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(threads_cleaned, 3);
}

// A job stuck on a peer does not hold up the pool's end, and work handed over
// after it (by a poster that outlived the pool) still runs.
TEST(BlockingPool, AThreadStillOnAJobIsLeftToFinishIt) {
  std::promise<void> release;
  std::promise<void> stuck_ended, late_ran;
  std::function<void(std::function<void()>)> poster;
  {
    BlockingPool pool;
    poster = pool.poster();
    std::promise<void> stuck_started;
    pool.post([&, released = release.get_future().share()] {
      stuck_started.set_value();
      released.wait();
      stuck_ended.set_value();
    });
    stuck_started.get_future().wait();
  }
  poster([&] { late_ran.set_value(); });
  EXPECT_EQ(late_ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  EXPECT_EQ(stuck_ended.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace halvore

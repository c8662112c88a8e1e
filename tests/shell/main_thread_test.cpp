/*
 * Checks that closures handed to post_to_main run on the thread marked by mark_main_thread, in
 * posting order, and not before the default GLib loop is turned. Both tests mark their own thread
 * first and then turn the loop by hand.
 */
#include "shell/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvore::shell {
namespace {

// Runs one turn of the default main loop without waiting.
void turn() { g_main_context_iteration(nullptr, FALSE); }

TEST(MainThread, WorkFromManyThreadsRunsOnTheMainThreadInEachPostersOrder) {
  mark_main_thread();
  constexpr int THREADS = 4, EACH = 500;
  std::vector<std::pair<int, int>> ran;  // touched on the main thread only
  bool off_main = false;
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        post_to_main([&, t, i] {
          off_main = off_main || !on_main_thread();
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  // The guard stops after 100 turns, so lost work fails the size check below instead of hanging
  // the test.
  for (int guard = 0; guard < 100 && ran.size() < THREADS * EACH; ++guard) turn();
  ASSERT_EQ(ran.size(), static_cast<size_t>(THREADS * EACH));
  EXPECT_FALSE(off_main);
  std::vector<int> next(THREADS, 0);
  // Threads may interleave, so only the order within each is checked: next[t] is the index thread
  // t must show next, counting from 0 to 499.
  for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(MainThread, WorkPostedByRunningWorkWaitsForTheNextTurnAndTicketsGrow) {
  mark_main_thread();
  std::vector<std::string> ran;
  std::uint64_t first = post_to_main([&] {
    ran.push_back("a");
    post_to_main([&] { ran.push_back("c"); });
  });
  std::uint64_t second = post_to_main([&] { ran.push_back("b"); });
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(posted_to_main(), second);
  turn();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  turn();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace halvore::shell

/*
 * Runs counted loops on one WorkPool again and again, checking that each index is visited exactly
 * once per loop, an empty loop included, and that a throwing item neither stops the other items
 * nor spoils the pool.
 */
#include "embedding/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace halvore::embedding {
namespace {

TEST(WorkPool, RunsEveryItemOnceLoopAfterLoop) {
  WorkPool pool(4);
  for (size_t count : {0u, 1u, 3u, 100u, 1000u}) {
    std::vector<std::atomic<int>> hits(count);
    for (int loop = 0; loop < 20; ++loop) pool.parallel_for(count, [&](size_t i) { hits[i].fetch_add(1); });
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 20) << "count " << count << " item " << i;
  }
}

TEST(WorkPool, ItemFailureReachesTheCallerAfterTheLoop) {
  WorkPool pool(3);
  std::atomic<int> done{0};
  EXPECT_THROW(pool.parallel_for(50,
                                 [&](size_t i) {
                                   if (i == 7) throw std::runtime_error("item failed");
                                   done.fetch_add(1);
                                 }),
               std::runtime_error);
  // Item 7 throws before its increment, so 50 - 1 = 49; items after it still ran.
  EXPECT_EQ(done.load(), 49);
  pool.parallel_for(5, [&](size_t) { done.fetch_add(1); });  // still usable
  EXPECT_EQ(done.load(), 54);
}

}  // namespace
}  // namespace halvore::embedding

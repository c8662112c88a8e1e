// A few threads that share the items of one parallel loop with the calling
// thread. Loops of one pool run one at a time (callers are serialised); the
// items of a loop must not depend on one another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvore::embedding {

class WorkPool {
 public:
  // `threads` in all, the caller included; 0 means one per core.
  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs fn(0) ... fn(count - 1) and returns when all are done. The first
  // exception thrown by an item is rethrown here once every item has ended.
  void parallel_for(size_t count, const std::function<void(size_t)>& fn);

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

 private:
  void worker();
  void run_items();

  std::mutex loop_mutex_;  // one loop at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)>* fn_ = nullptr;
  size_t count_ = 0, next_ = 0;
  // Written under mutex_; read without it while waiting briefly.
  std::atomic<size_t> finished_ = 0;
  std::atomic<unsigned long> generation_ = 0;
  std::atomic<bool> stopping_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> workers_;
};

}  // namespace halvore::embedding

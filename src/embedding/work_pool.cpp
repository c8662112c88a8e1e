#include "embedding/work_pool.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace halvore::embedding {

namespace {

// An embedding runs dozens of loops back to back, each a fraction of a
// millisecond; a thread put to sleep between them takes tens of
// microseconds to wake (more in a virtual machine). So a thread waiting for
// the next loop, or for the last items of this one, watches for it this long
// before it sleeps.
constexpr auto WATCH_TIME = std::chrono::microseconds(200);

template <typename Ready>
void watch(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + WATCH_TIME;
  while (!ready()) {
    for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

}  // namespace

WorkPool::WorkPool(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { worker(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkPool::run_items() {
  std::unique_lock lock(mutex_);
  while (next_ < count_) {
    size_t item = next_++;
    const auto* fn = fn_;
    lock.unlock();
    try {
      (*fn)(item);
    } catch (...) {
      std::lock_guard error_lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    lock.lock();
    if (++finished_ == count_) done_.notify_all();
  }
}

void WorkPool::worker() {
  unsigned long seen = 0;
  while (true) {
    watch([&] { return stopping_.load() || generation_.load() != seen; });
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    lock.unlock();
    run_items();
  }
}

void WorkPool::parallel_for(size_t count, const std::function<void(size_t)>& fn) {
  if (count == 0) return;
  std::lock_guard loop(loop_mutex_);
  if (workers_.empty() || count == 1) {
    std::exception_ptr error;
    for (size_t i = 0; i < count; ++i) {
      try {
        fn(i);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    fn_ = &fn;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  run_items();
  const size_t count_now = count;
  watch([&] { return finished_.load() == count_now; });
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_ == count_; });
  count_ = 0;  // late workers find nothing left
  fn_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace halvore::embedding

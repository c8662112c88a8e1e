#include "capture/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace halvore::capture {

namespace {

// More threads than this gain little on a screenshot and take cores from the
// rest of the desktop.
constexpr unsigned DEFAULT_THREADS = 6;

}  // namespace

void parallel_for(size_t count, const std::function<void(size_t)>& work, unsigned max_threads) {
  if (count == 0) return;
  if (max_threads == 0) max_threads = std::min(DEFAULT_THREADS, std::max(1u, std::thread::hardware_concurrency()));
  const size_t threads = std::min<size_t>(count, max_threads);
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones started and this one do the rest.
  }
  run();
  for (auto& h : helpers) h.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace halvore::capture

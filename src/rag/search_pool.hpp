// The threads that share one similarity search (reading the candidates and
// scoring them) with the calling thread.
#pragma once

#include <algorithm>
#include <thread>

#include "embedding/work_pool.hpp"

namespace halvore::rag {

// One thread per core, eight at most, the caller included: a search over
// ten thousand candidates is then a few milliseconds on each. Never
// destroyed, so no thread is ever joined at exit.
inline embedding::WorkPool& search_pool() {
  static embedding::WorkPool* pool = new embedding::WorkPool(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  return *pool;
}

}  // namespace halvore::rag

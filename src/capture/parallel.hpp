// Splits CPU work of one call over a few short-lived threads. The encoders use
// it for work that is split into pieces by the image's size alone, so their
// output never depends on how many threads ran.
#pragma once

#include <cstddef>
#include <functional>

namespace halvore::capture {

// Runs `work(i)` for every i in [0, count), on the calling thread and up to
// `max_threads - 1` more. Returns once every piece has run; the first
// exception thrown by a piece is rethrown here (the others still finish).
void parallel_for(size_t count, const std::function<void(size_t)>& work, unsigned max_threads = 0);

}  // namespace halvore::capture

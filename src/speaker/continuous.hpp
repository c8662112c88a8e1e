// Continuous recording: with voice detection switched off, the capture task
// records one clip from its start until the user sends it
// (`manual-stop-continuous`), the configured maximum is reached or the stream
// ends, then gates, normalises and emits it as one WAV clip.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "speaker/audio_state.hpp"
#include "speaker/speaker_stream.hpp"

namespace halvore {
class EventBus;
}

namespace halvore::speaker {

inline constexpr std::string_view MANUAL_STOP_EVENT = "manual-stop-continuous";
inline constexpr std::string_view NO_AUDIO_RECORDED_TEXT = "No audio recorded";
inline constexpr auto CONTINUOUS_POLL = std::chrono::milliseconds(10);
// The buffer is reserved up front for the whole recording, but never for more
// than an hour: a start may carry any duration, and a reservation of many
// gigabytes would fail. Longer recordings grow on demand.
inline constexpr uint64_t MAX_RESERVED_SECONDS = 3600;

struct ContinuousDeps {
  EventBus* events = nullptr;
  // The monotonic clock; tests hand in their own.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The next block of samples, or Pending when none came within the given
  // time.
  std::function<asio::awaitable<Poll>(std::chrono::steady_clock::duration)> next_block;
};

// Records, delivers and returns; aborting the task ends it at its current
// wait without delivering anything.
asio::awaitable<void> run_continuous_capture(ContinuousDeps deps, VadConfig config, uint32_t rate);

}  // namespace halvore::speaker

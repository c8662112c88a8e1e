// The cloud transcription session: while one is open, every utterance that the
// voice detector closes is queued here (room for 8), and one worker task per
// session resamples each to 16 kHz, wraps it in a WAV file and posts it to the
// service, one after another, with one retry for passing failures. The
// transcript or the final failure reaches the front end as an event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "managed_api/service_commands.hpp"

namespace halvore {
class App;
}

namespace halvore::cloud_stt {

inline constexpr size_t QUEUE_CAPACITY = 8;
inline constexpr auto RETRY_PAUSE = std::chrono::milliseconds(300);

struct UtteranceJob {
  std::vector<float> samples;  // mono, at `rate`, already gated and normalised
  std::chrono::steady_clock::time_point created;
  uint64_t segment = 0;
  uint32_t rate = 0;
};

// The worker's settings, fixed for the session and sent with every request.
using SttSettings = managed_api::SttOptions;

struct Transcription {
  bool ok = false;
  std::string text;  // the transcript, or the error text
};

// Turns one WAV file into a transcript or an error text; `post_with_retry`
// unless a test hands in its own.
using Transcriber = std::function<asio::awaitable<Transcription>(managed_api::ServiceDeps deps, std::string wav,
                                                                 SttSettings settings, std::string segment)>;

// Opens a new session, replacing (and aborting) an existing one; its queued
// utterances are dropped.
asio::awaitable<void> start_session(App& app, SttSettings settings, Transcriber transcribe = {});

// Closes the session if there is one.
asio::awaitable<void> stop_session();

// Hands one utterance to the open session without waiting for room: with no
// session, a full queue (trace `stt_queue_full`) or a closed one the
// utterance is dropped.
asio::awaitable<void> enqueue(std::vector<float> samples, uint64_t segment, uint32_t rate);

// Whether a session is open, answered without waiting: when the holder is
// locked at this moment the answer is no.
bool session_open_now();

// An error text that retrying cannot mend: a refused quota, or an answer
// whose status is 4xx (read from the "Server error (NNN" the client writes).
bool is_final_error(std::string_view text);

// One transcription with at most one retry, 300 ms after a first failure that
// is not final.
asio::awaitable<Transcription> post_with_retry(managed_api::ServiceDeps deps, std::string wav, SttSettings settings,
                                               std::string segment);

}  // namespace halvore::cloud_stt

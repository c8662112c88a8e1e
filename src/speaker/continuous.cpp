/*
 * Gathers blocks of samples into one buffer until a stop event, the sample limit, the time limit
 * or the end of the stream, then turns the buffer into a single clip. The stop event only sets a
 * shared flag, which the recording loop checks around its waits. A run that completes closes with
 * the stopped event, preceded by either the clip or an error event.
 */
#include "speaker/continuous.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app_log/log.hpp"
#include "latency_debug/latency_debug.hpp"
#include "lib/events.hpp"
#include "speaker/clip.hpp"
#include "speaker/vad.hpp"

namespace halvore::speaker {
namespace {

// Caps at the largest value instead of wrapping, since a wrapped product could turn a huge
// duration into a tiny sample limit.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

// The stop listener, removed on every way out, an abort included: otherwise
// it would outlive the recording it belongs to.
class StopListener {
 public:
  // The callback holds its own share of the flag, so the flag lives at least as long as the
  // callback.
  StopListener(EventBus& bus, std::shared_ptr<std::atomic<bool>> flag) : bus_(bus) {
    id_ = bus_.listen(std::string(MANUAL_STOP_EVENT), [flag](const json::Value&) { flag->store(true); });
  }
  ~StopListener() { remove(); }
  StopListener(const StopListener&) = delete;
  StopListener& operator=(const StopListener&) = delete;

  void remove() {
    // Id 0 means nothing is registered; swapping it in lets the explicit call and the destructor
    // both run with a single unlisten.
    if (id_ != 0) bus_.unlisten(std::exchange(id_, 0));
  }

 private:
  EventBus& bus_;
  uint64_t id_ = 0;
};

}  // namespace

asio::awaitable<void> run_continuous_capture(ContinuousDeps deps, VadConfig config, uint32_t rate) {
  EventBus& bus = *deps.events;
  std::function<std::chrono::steady_clock::time_point()> now = deps.now;
  if (!now) now = &std::chrono::steady_clock::now;
  const uint64_t max_secs = config.max_recording_duration_secs;

  // For example, 16000 samples a second for 30 seconds gives 480000.
  const uint64_t sample_limit = saturating_mul(rate, max_secs);
  std::vector<float> buffer;
  buffer.reserve(std::min(sample_limit, saturating_mul(rate, MAX_RESERVED_SECONDS)));
  const auto start = now();
  // Durations beyond what the clock can count are no limit at all.
  constexpr uint64_t max_clock_secs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration::max()).count());
  const auto time_limit = max_secs < max_clock_secs
                              ? std::chrono::steady_clock::duration(std::chrono::seconds(max_secs))
                              : std::chrono::steady_clock::duration::max();

  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Registered before the start event goes out, so a stop sent in reply to it is not missed.
  StopListener listener(bus, stop);
  bus.emit("continuous-recording-start", max_secs);

  for (;;) {
    if (stop->load()) break;
    auto wait = deps.next_block(CONTINUOUS_POLL);
    const Poll item = co_await std::move(wait);
    // Back to the flag check, so a stop is noticed even while no samples arrive.
    if (item.status == PollStatus::Pending) continue;
    if (item.status == PollStatus::Ended) {
      app_log::warn(CAPTURE_LOG_TARGET, "Audio stream ended unexpectedly");
      break;
    }
    // The block that arrives after the user asked to send is not part of
    // the clip.
    if (stop->load()) break;
    // The samples of a block arrive together: one clock reading serves them
    // all, and the time limit is tested once the block is in.
    const auto elapsed = now() - start;
    bool full = false;
    for (float sample : item.samples) {
      buffer.push_back(sample);
      // Counts samples but reports clock time: at a rate of 16000, samples 16000 and 32000 each
      // trigger an event. The zero check keeps the modulo defined.
      if (rate != 0 && buffer.size() % rate == 0) {
        bus.emit("recording-progress",
                 static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
      }
      if (buffer.size() >= sample_limit) {
        full = true;
        break;
      }
    }
    if (full) break;
    if (elapsed >= time_limit) break;
  }

  listener.remove();
  if (buffer.empty()) {
    app_log::warn(CAPTURE_LOG_TARGET, "No audio captured in continuous mode");
    bus.emit("audio-encoding-error", std::string(NO_AUDIO_RECORDED_TEXT));
  } else {
    // Gating comes before normalising so that the threshold meets the recorded levels, not the
    // rescaled ones.
    for (float& x : buffer) x = noise_gate(x, config.noise_gate_threshold);
    std::vector<float> normalised = normalize_audio_level(buffer, CLIP_TARGET_LEVEL);
    buffer = {};
    std::string clip;
    std::string error;
    try {
      clip = samples_to_wav_b64(rate, normalised);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) {
      app_log::error(CAPTURE_LOG_TARGET, "Failed to encode continuous audio: " + error);
      bus.emit("audio-encoding-error", error);
    } else {
      const uint64_t segment = next_segment_id();
      // The clock is read again here, so the figure includes gating, normalising and encoding.
      const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
      latency_debug::log({{"stage", "continuous_emit"},
                          {"segment", std::to_string(segment)},
                          {"duration_ms", std::to_string(elapsed_ms)},
                          {"samples", std::to_string(normalised.size())}});
      bus.emit("speech-detected", clip);
    }
  }
  bus.emit("continuous-recording-stopped", nullptr);
}

}  // namespace halvore::speaker

// The energy voice-activity detector: fixed hops of samples, a noise gate,
// RMS and peak per hop, a pre-roll of quiet audio, an utterance opened at the
// first loud hop and closed after a run of quiet hops, too-short utterances
// discarded, the closing silence cut to 150 ms, the level evened out, and a
// hard length cap. Pure logic: events, traces and the outlet test come in
// through `DetectorOutlets`, so the detector runs the same in tests as in the
// capture task.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "latency_debug/latency_debug.hpp"
#include "lib/json.hpp"
#include "speaker/audio_state.hpp"

namespace halvore::speaker {

// Numbers every utterance, piece cut by the length cap and continuous
// recording, from 1 upward, for the life of the process.
inline std::atomic<uint64_t> SEGMENT_COUNTER{0};
inline uint64_t next_segment_id() { return SEGMENT_COUNTER.fetch_add(1) + 1; }

inline constexpr float NOISE_GATE_EXPONENT = 0.33333334f;
inline constexpr float CLIP_TARGET_LEVEL = 0.1f;
inline constexpr uint64_t LENGTH_CAP_SECONDS = 30;

inline constexpr std::string_view SPEECH_DISCARDED_TEXT = "Audio too short (likely background noise)";
inline constexpr std::string_view SPEECH_ENCODING_ERROR_TEXT = "Failed to encode speech";
inline constexpr std::string_view CAPTURE_LOG_TARGET = "halvore_lib::speaker::commands";

// Quiet samples are pulled toward zero: below the threshold a sample keeps its
// sign and is scaled by (|x| / threshold)^(1/3). A threshold of 0 gates
// nothing.
inline float noise_gate(float x, float threshold) {
  const float a = x < 0.0f ? -x : x;
  if (a < threshold) return x * std::pow(a / threshold, NOISE_GATE_EXPONENT);
  return x;
}

struct HopLevel {
  float rms = 0.0f;
  float peak = 0.0f;
};
HopLevel hop_level(std::span<const float> gated);

// The detector's per-sample arithmetic runs on the widest vectors the
// processor offers. With false it keeps to the narrow ones every 64-bit
// processor has, as on a processor without the wider; for tests.
void allow_wide_vectors(bool allow);

// Whole milliseconds of `samples` at `rate`, computed in 32-bit floats and
// truncated (saturating; NaN gives 0).
uint64_t clip_duration_ms(size_t samples, uint32_t rate);

// An utterance for the open transcription session.
struct QueuedUtterance {
  std::vector<float> samples;
  uint64_t segment = 0;
  uint32_t rate = 0;
};

struct DetectorOutlets {
  std::function<void(std::string_view event, const json::Value& payload)> emit;
  // Whether a transcription session is open; must not wait.
  std::function<bool()> session_open;
  std::function<void(const latency_debug::Fields&)> trace;
};

// The settings a detector actually runs with. Ordinary values pass
// unchanged; values that would spin forever or grow a buffer without bound
// are brought to safe bounds.
struct DetectorLimits {
  uint64_t hop_size;              // at least 1, at most the length cap
  uint64_t pre_roll;              // hop_size x pre_speech_chunks, at most the length cap
  uint64_t silence_chunks;        // at most enough quiet hops to fill the length cap
  uint64_t length_cap;            // 30 s of samples
  uint64_t closing_silence_kept;  // 150 ms of samples
};
DetectorLimits detector_limits(const VadConfig& config, uint32_t rate);

class VoiceDetector {
 public:
  VoiceDetector(const VadConfig& config, uint32_t rate, DetectorOutlets outlets);

  // One sample of the stream. When it completes a hop that closes an
  // utterance (or forces one out at the length cap) while a session is open,
  // the utterance is returned for the caller to queue; everything else
  // (events, clips, traces) happens inside.
  std::optional<QueuedUtterance> push(float sample);

  // A block of the stream, of any length: the same as pushing its samples
  // one by one, hop for hop, and the utterances come back in order. Whole
  // hops inside the block are processed where they lie, without a copy.
  std::vector<QueuedUtterance> push(std::span<const float> block);

  // One whole hop, as `push` would process it once `hop_size` samples are
  // pending. For tests and benchmarks; `hop` must hold exactly hop_size
  // samples.
  std::optional<QueuedUtterance> process_hop(std::span<const float> hop);

  bool in_speech() const { return in_speech_; }
  uint64_t current_segment() const { return segment_; }
  const DetectorLimits& limits() const { return limits_; }

 private:
  bool gate_hop(std::span<const float> hop, std::span<float> first, std::span<float> second);
  bool surely_quiet(std::span<const float> hop, std::span<float> first, std::span<float> second);
  void gate_samples(const float* raw, float* out, size_t count);
  void gate_raw_tail(size_t end);
  void open_utterance(size_t hop);
  std::vector<float> take_normalised_utterance();
  std::optional<QueuedUtterance> hand_out(std::vector<float> samples, bool capped, uint64_t duration_ms);
  void reset();
  void emit(std::string_view event, const json::Value& payload);
  void trace(const latency_debug::Fields& fields);

  VadConfig config_;
  uint32_t rate_;
  DetectorOutlets outlets_;
  DetectorLimits limits_;

  std::vector<float> pending_;
  // The pre-roll as a ring of samples not yet gated, with room for it and
  // one hop: pre_roll_fill_ samples are held, the newest just before
  // pre_roll_next_, where the next hop goes.
  std::vector<float> pre_roll_;
  size_t pre_roll_next_ = 0;
  size_t pre_roll_fill_ = 0;
  std::vector<float> utterance_;
  size_t raw_from_ = 0;  // where the quiet hops not yet gated begin, if any
  bool in_speech_ = false;
  uint64_t silent_hops_ = 0;
  uint64_t speech_hops_ = 0;
  uint64_t segment_ = 0;
  std::vector<float> gated_;    // a listening hop after the gate, or the exact gate's output
  std::vector<float> scratch_;  // the gate's output on its way to where its input was
};

}  // namespace halvore::speaker

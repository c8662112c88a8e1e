// The settings of speech detection and recording (`VadConfig`) and the
// managed audio state that the capture commands and the capture task share.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <tuple>

#include "lib/json.hpp"
#include "lib/poison_mutex.hpp"
#include "lib/tasks.hpp"

namespace halvore::speaker {

struct VadConfig {
  bool enabled = true;  // false: continuous recording instead of detection
  uint64_t hop_size = 1024;
  float sensitivity_rms = 0.012f;
  float peak_threshold = 0.035f;
  uint64_t silence_chunks = 14;
  uint64_t min_speech_chunks = 7;
  uint64_t pre_speech_chunks = 12;
  float noise_gate_threshold = 0.003f;
  uint64_t max_recording_duration_secs = 180;

  bool operator==(const VadConfig&) const = default;
};

// What the capture commands keep. Each cell has its own lock, held for one
// short step only and never together with another.
struct AudioState {
  // The running capture task; empty when none runs or it ended by itself.
  PoisonMutex<std::optional<TaskHandle>> task;
  PoisonMutex<VadConfig> settings;
  // Set by a start, cleared only by a stop: a capture that ended by itself
  // still counts as capturing.
  PoisonMutex<bool> capturing;

  // Start and stop run one at a time, each whole. A start opens the stream
  // and stores the new task in separate steps with waits between them; two
  // overlapping commands could otherwise leave two capture tasks running, or
  // one whose handle is not in the slot.
  AsyncMutex commands;

  // The stop source of a start that is waiting for the sound server to open
  // its stream. A stop requests it before it queues for `commands`, so that a
  // start held up by the server gives way at once.
  std::mutex opening_mutex;
  std::optional<std::stop_source> opening;
};

inline constexpr std::string_view POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";

}  // namespace halvore::speaker

namespace halvore::json {

template <>
struct Record<speaker::VadConfig> {
  using T = speaker::VadConfig;
  static constexpr std::string_view name = "VadConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("hop_size", &T::hop_size),
      field("sensitivity_rms", &T::sensitivity_rms),
      field("peak_threshold", &T::peak_threshold),
      field("silence_chunks", &T::silence_chunks),
      field("min_speech_chunks", &T::min_speech_chunks),
      field("pre_speech_chunks", &T::pre_speech_chunks),
      field("noise_gate_threshold", &T::noise_gate_threshold),
      field("max_recording_duration_secs", &T::max_recording_duration_secs),
  };
};

}  // namespace halvore::json

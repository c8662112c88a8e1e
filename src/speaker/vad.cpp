#include "speaker/vad.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app_log/log.hpp"
#include "speaker/clip.hpp"

namespace halvore::speaker {
namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
  return out;
}

std::string dec(uint64_t v) { return std::to_string(v); }

}  // namespace

HopLevel hop_level(std::span<const float> gated) {
  float sum = 0.0f;
  float peak = 0.0f;
  for (float y : gated) {
    sum += y * y;
    const float a = std::fabs(y);
    if (a > peak) peak = a;  // a NaN compares false and leaves the peak alone
  }
  const float n = static_cast<float>(gated.size());
  return {gated.empty() ? 0.0f : std::sqrt(sum / n), peak};
}

uint64_t clip_duration_ms(size_t samples, uint32_t rate) {
  const float ms = static_cast<float>(samples) / static_cast<float>(rate) * 1000.0f;
  if (!(ms > 0.0f)) return 0;  // also NaN
  if (ms >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

DetectorLimits detector_limits(const VadConfig& config, uint32_t rate) {
  DetectorLimits limits{};
  limits.length_cap = saturating_mul(LENGTH_CAP_SECONDS, rate);
  limits.closing_silence_kept = uint64_t{rate} * 15 / 100;
  // A hop of 0 samples would be complete after every step and never let the
  // task wait for the stream; a hop longer than the cap would only pile up
  // pending samples.
  limits.hop_size = std::clamp<uint64_t>(config.hop_size, 1, std::max<uint64_t>(limits.length_cap, 1));
  limits.pre_roll = std::min(saturating_mul(limits.hop_size, config.pre_speech_chunks), limits.length_cap);
  // Quiet hops are added to an open utterance without a length test; once a
  // cap's worth of quiet has followed the last loud hop, the utterance closes
  // (its trailing silence is cut anyway).
  const uint64_t cap_in_hops = limits.length_cap / limits.hop_size + 1;
  limits.silence_chunks = std::min(config.silence_chunks, cap_in_hops);
  return limits;
}

VoiceDetector::VoiceDetector(const VadConfig& config, uint32_t rate, DetectorOutlets outlets)
    : config_(config), rate_(rate), outlets_(std::move(outlets)), limits_(detector_limits(config, rate)) {
  pending_.reserve(limits_.hop_size);
  gated_.reserve(limits_.hop_size);
}

std::optional<QueuedUtterance> VoiceDetector::push(float sample) {
  pending_.push_back(sample);
  if (pending_.size() < limits_.hop_size) return std::nullopt;
  // Pending samples never exceed one hop, so a full buffer is exactly one.
  std::optional<QueuedUtterance> out = process_hop(pending_);
  pending_.clear();
  return out;
}

std::vector<QueuedUtterance> VoiceDetector::push(std::span<const float> block) {
  std::vector<QueuedUtterance> out;
  const size_t hop = static_cast<size_t>(limits_.hop_size);
  while (!block.empty()) {
    std::optional<QueuedUtterance> utterance;
    if (pending_.empty() && block.size() >= hop) {
      utterance = process_hop(block.first(hop));
      block = block.subspan(hop);
    } else {
      // Pending samples never exceed one hop; the rest of a hop is taken
      // from the block, or the whole block when it does not complete one.
      const size_t take = std::min(hop - pending_.size(), block.size());
      pending_.insert(pending_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
      block = block.subspan(take);
      if (pending_.size() < hop) break;
      utterance = process_hop(pending_);
      pending_.clear();
    }
    if (utterance) out.push_back(std::move(*utterance));
  }
  return out;
}

std::optional<QueuedUtterance> VoiceDetector::process_hop(std::span<const float> hop) {
  const float threshold = config_.noise_gate_threshold;
  gated_.resize(hop.size());
  for (size_t i = 0; i < hop.size(); ++i) gated_[i] = noise_gate(hop[i], threshold);

  const HopLevel level = hop_level(gated_);
  const bool loud = level.rms > config_.sensitivity_rms || level.peak > config_.peak_threshold;

  if (loud) {
    if (!in_speech_) {
      in_speech_ = true;
      speech_hops_ = 0;
      utterance_.insert(utterance_.end(), pre_roll_.begin(), pre_roll_.end());
      pre_roll_.clear();
      segment_ = next_segment_id();
      trace({{"stage", "vad_speech_start"}, {"segment", dec(segment_)}});
      emit("speech-start", nullptr);
    }
    ++speech_hops_;
    utterance_.insert(utterance_.end(), gated_.begin(), gated_.end());
    silent_hops_ = 0;
    if (utterance_.size() <= limits_.length_cap) return std::nullopt;

    // Past the cap the whole buffer goes out as it is: no closing cut, no
    // minimum-speech test; the next loud hop opens a new utterance.
    std::vector<float> normalised = normalize_audio_level(utterance_, CLIP_TARGET_LEVEL);
    trace({{"stage", "vad_endpoint_cap"}, {"segment", dec(segment_)}, {"samples", dec(normalised.size())}});
    std::optional<QueuedUtterance> out = hand_out(std::move(normalised), true, 0);
    reset();
    return out;
  }

  if (!in_speech_) {
    pre_roll_.insert(pre_roll_.end(), gated_.begin(), gated_.end());
    if (pre_roll_.size() > limits_.pre_roll) {
      pre_roll_.erase(pre_roll_.begin(),
                      pre_roll_.begin() + static_cast<std::ptrdiff_t>(pre_roll_.size() - limits_.pre_roll));
    }
    return std::nullopt;
  }

  ++silent_hops_;
  utterance_.insert(utterance_.end(), gated_.begin(), gated_.end());
  if (silent_hops_ < limits_.silence_chunks) return std::nullopt;

  if (speech_hops_ < config_.min_speech_chunks || utterance_.empty()) {
    emit("speech-discarded", std::string(SPEECH_DISCARDED_TEXT));
    reset();
    return std::nullopt;
  }

  const uint64_t silence = saturating_mul(silent_hops_, limits_.hop_size);
  const uint64_t trailing = silence > limits_.closing_silence_kept ? silence - limits_.closing_silence_kept : 0;
  if (trailing < utterance_.size()) utterance_.resize(utterance_.size() - trailing);
  std::vector<float> normalised = normalize_audio_level(utterance_, CLIP_TARGET_LEVEL);
  const uint64_t duration_ms = clip_duration_ms(normalised.size(), rate_);
  std::optional<QueuedUtterance> out = hand_out(std::move(normalised), false, duration_ms);
  reset();
  return out;
}

std::optional<QueuedUtterance> VoiceDetector::hand_out(std::vector<float> samples, bool capped,
                                                       uint64_t duration_ms) {
  const bool session = outlets_.session_open && outlets_.session_open();
  if (session) {
    if (!capped) {
      trace({{"stage", "cloud_vad_endpoint"},
             {"segment", dec(segment_)},
             {"duration_ms", dec(duration_ms)},
             {"samples", dec(samples.size())}});
    }
    return QueuedUtterance{std::move(samples), segment_, rate_};
  }

  std::string clip;
  try {
    clip = samples_to_wav_b64(rate_, samples);
  } catch (const std::exception&) {
    // A piece forced out by the cap fails silently; a closed utterance tells
    // the front end.
    if (!capped) {
      app_log::error(CAPTURE_LOG_TARGET, "Failed to encode speech to WAV");
      emit("audio-encoding-error", std::string(SPEECH_ENCODING_ERROR_TEXT));
    }
    return std::nullopt;
  }
  if (!capped) {
    trace({{"stage", "vad_endpoint"},
           {"segment", dec(segment_)},
           {"duration_ms", dec(duration_ms)},
           {"samples", dec(samples.size())}});
  }
  emit("speech-detected", std::move(clip));
  return std::nullopt;
}

void VoiceDetector::reset() {
  utterance_.clear();  // keeps its storage for the next utterance
  in_speech_ = false;
  silent_hops_ = 0;
  speech_hops_ = 0;
}

void VoiceDetector::emit(std::string_view event, const json::Value& payload) {
  if (outlets_.emit) outlets_.emit(event, payload);
}

void VoiceDetector::trace(const latency_debug::Fields& fields) {
  if (outlets_.trace) outlets_.trace(fields);
}

}  // namespace halvore::speaker

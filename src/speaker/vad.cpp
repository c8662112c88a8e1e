#include "speaker/vad.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The per-sample arithmetic of a hop (the gate and the level) and of a closed
// utterance (the level evened out) runs on vectors of LANES floats. The
// compiler lowers them to what the target has; on x86-64 a second copy for
// AVX2 and FMA is picked at load time on processors that have them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HALVORE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define HALVORE_VECTOR_CLONES
#endif

constexpr size_t LANES = 8;
typedef float Floats __attribute__((vector_size(LANES * sizeof(float))));
typedef int32_t Ints __attribute__((vector_size(LANES * sizeof(int32_t))));
constexpr size_t HALF = LANES / 2;
typedef float HalfFloats __attribute__((vector_size(HALF * sizeof(float))));
typedef double Doubles __attribute__((vector_size(HALF * sizeof(double))));

// The levels of normalize_audio_level (speaker/clip.cpp), which the in-place
// normalisation below matches.
constexpr float SILENCE_RMS = 0.001f;
constexpr float MAX_GAIN = 10.0f;
constexpr float SOFT_CLIP_START = 1.0f;

// The bits of a first guess of r^(-1/3) from the bits of r, good to a few
// percent; two Newton steps and a last correction bring the cube root within
// about 2 units in the last place.
constexpr int32_t INVERSE_CUBE_ROOT_MAGIC = 0x54a2fa8c;
// The gate's exponent is the float nearest 1/3, slightly above it:
// r^0.33333334 = r^(1/3) x (1 + EXPONENT_EXCESS x log2 r), far below a
// float's precision off for every r of the gate.
constexpr float EXPONENT_EXCESS =
    static_cast<float>((static_cast<double>(NOISE_GATE_EXPONENT) - 1.0 / 3.0) * 0.6931471805599453);

struct GatedLevel {
  float sum = 0.0f;   // of the squares, added lane by lane
  float peak = 0.0f;  // NaNs left out, as in hop_level
};

// The noise gate over `n` samples into `out`, with the sum of squares and the
// peak of the gated samples. A gated sample is within 3e-7 relative of
// noise_gate's; a sample the gate passes is copied exactly.
HALVORE_VECTOR_CLONES
GatedLevel gate_block(const float* in, float* out, size_t n, float threshold) {
  Floats sum{};
  Floats peak{};
  const auto gate = [&](const float* src, float* dst) __attribute__((always_inline)) {
    Floats x;
    std::memcpy(&x, src, sizeof x);
    const Floats a = (Floats)((Ints)(x) & 0x7fffffff);
    const Ints gated = a < threshold;
    const Floats r = a / threshold;
    // Tiny and subnormal ratios are scaled by 2^96 and their root by 2^-32.
    const Ints tiny = r < 0x1p-64f;
    const Floats rs = tiny ? r * 0x1p96f : r;
    const Ints bits = (Ints)(rs);
    const Floats bits_as_float = __builtin_convertvector(bits, Floats);
    Floats u = (Floats)(INVERSE_CUBE_ROOT_MAGIC - __builtin_convertvector(bits_as_float * (1.0f / 3.0f), Ints));
    const Floats third = rs * (1.0f / 3.0f);
    u = u * (4.0f / 3.0f - third * (u * u * u));
    u = u * (4.0f / 3.0f - third * (u * u * u));
    Floats root = rs * u * u;
    root = root - (root * root * root - rs) * (u * u) * (1.0f / 3.0f);
    // log2 of the scaled ratio, to a tenth, from its bits.
    const Floats log2 = bits_as_float * 0x1p-23f - (tiny ? Floats{} + 223.0f : Floats{} + 127.0f);
    root = root + root * (log2 * EXPONENT_EXCESS);
    root = tiny ? root * 0x1p-32f : root;
    root = r == 0.0f ? Floats{} : root;
    const Floats y = gated ? x * root : x;

    sum += y * y;
    const Floats ay = (Floats)((Ints)(y) & 0x7fffffff);
    peak = ay > peak ? ay : peak;
    std::memcpy(dst, &y, sizeof y);
  };
  size_t i = 0;
  for (; i + LANES <= n; i += LANES) gate(in + i, out + i);
  if (i < n) {
    // The last partial vector is padded with zeros, which gate to zero.
    float padded_in[LANES] = {};
    float padded_out[LANES];
    std::memcpy(padded_in, in + i, (n - i) * sizeof(float));
    gate(padded_in, padded_out);
    std::memcpy(out + i, padded_out, (n - i) * sizeof(float));
  }
  GatedLevel level;
  for (size_t k = 0; k < LANES; ++k) {
    level.sum += sum[k];
    if (peak[k] > level.peak) level.peak = peak[k];
  }
  return level;
}

// The sum of the squares in double lanes: within a unit in the last place of
// a float of the exact sum.
HALVORE_VECTOR_CLONES
double sum_of_squares(const float* in, size_t n) {
  Doubles low{};
  Doubles high{};
  size_t i = 0;
  for (; i + 2 * HALF <= n; i += 2 * HALF) {
    HalfFloats x;
    HalfFloats y;
    std::memcpy(&x, in + i, sizeof x);
    std::memcpy(&y, in + i + HALF, sizeof y);
    const Doubles dx = __builtin_convertvector(x, Doubles);
    const Doubles dy = __builtin_convertvector(y, Doubles);
    low += dx * dx;
    high += dy * dy;
  }
  double total = 0.0;
  for (size_t k = 0; k < HALF; ++k) total += low[k] + high[k];
  for (; i < n; ++i) total += static_cast<double>(in[i]) * in[i];
  return total;
}

// Multiplies by `gain` and softens what then lies above 1.0, as
// normalize_audio_level does, in place.
HALVORE_VECTOR_CLONES
void apply_gain(float* samples, size_t n, float gain) {
  Ints over{};
  size_t i = 0;
  for (; i + LANES <= n; i += LANES) {
    Floats x;
    std::memcpy(&x, samples + i, sizeof x);
    const Floats y = x * gain;
    std::memcpy(samples + i, &y, sizeof y);
    over |= (Floats)((Ints)(y) & 0x7fffffff) > SOFT_CLIP_START;
  }
  bool clipped = false;
  for (; i < n; ++i) {
    samples[i] *= gain;
    clipped = clipped || std::fabs(samples[i]) > SOFT_CLIP_START;
  }
  for (size_t k = 0; k < LANES; ++k) clipped = clipped || over[k] != 0;
  if (!clipped) return;
  for (size_t k = 0; k < n; ++k) {
    const float y = samples[k];
    if (std::fabs(y) > SOFT_CLIP_START) samples[k] = std::copysign(1.0f - std::exp(-std::fabs(y)), y);
  }
}

// normalize_audio_level at CLIP_TARGET_LEVEL, in place. The level comes from
// a sum more exact than the float sum in order, which decides alone unless it
// lies so near the silence level or the gain cap that the float sum might
// fall on the other side; then the float sum in order decides.
void normalise_in_place(std::vector<float>& samples) {
  if (samples.empty()) return;
  const size_t n = samples.size();
  const float count = static_cast<float>(n);
  const double exact = sum_of_squares(samples.data(), n);
  float rms = std::sqrt(static_cast<float>(exact) / count);
  // A float sum in order is off by at most n units of 2^-24 of the sum.
  const float margin = static_cast<float>((static_cast<double>(n) + 16.0) * 0x1p-24);
  const auto near = [&](float level) { return std::fabs(rms - level) <= level * margin; };
  if (!std::isfinite(exact) || near(SILENCE_RMS) || near(CLIP_TARGET_LEVEL / MAX_GAIN)) {
    float sum = 0.0f;
    for (float x : samples) sum += x * x;
    rms = std::sqrt(sum / count);
  }
  if (rms < SILENCE_RMS) return;
  apply_gain(samples.data(), n, std::fmin(CLIP_TARGET_LEVEL / rms, MAX_GAIN));
}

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
  pre_roll_.resize(limits_.pre_roll);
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
  gated_.resize(hop.size());
  const bool loud = gate_hop(hop);

  if (loud) {
    if (!in_speech_) {
      in_speech_ = true;
      speech_hops_ = 0;
      move_pre_roll_to_utterance();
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
    std::vector<float> normalised = take_normalised_utterance();
    trace({{"stage", "vad_endpoint_cap"}, {"segment", dec(segment_)}, {"samples", dec(normalised.size())}});
    std::optional<QueuedUtterance> out = hand_out(std::move(normalised), true, 0);
    reset();
    return out;
  }

  if (!in_speech_) {
    keep_in_pre_roll(gated_);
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
  std::vector<float> normalised = take_normalised_utterance();
  const uint64_t duration_ms = clip_duration_ms(normalised.size(), rate_);
  std::optional<QueuedUtterance> out = hand_out(std::move(normalised), false, duration_ms);
  reset();
  return out;
}

// Gates the hop into gated_ and answers whether it is loud. The vector gate
// and its level decide unless the level lies so near a threshold that the
// exact gate and the sum in order might fall on the other side; then the hop
// is gated again sample by sample and that decides.
bool VoiceDetector::gate_hop(std::span<const float> hop) {
  const float threshold = config_.noise_gate_threshold;
  const float rms_threshold = config_.sensitivity_rms;
  const float peak_threshold = config_.peak_threshold;
  const GatedLevel fast = gate_block(hop.data(), gated_.data(), hop.size(), threshold);
  if (std::isfinite(fast.sum)) {
    // Off by at most: the gated samples, 3e-7 each (6e-7 squared); the sum
    // in order, hop units of 2^-24 of the sum; the lane sums, a few more.
    const float n = static_cast<float>(hop.size());
    const float rms = std::sqrt(fast.sum / n);
    const float rms_margin = static_cast<float>((static_cast<double>(hop.size()) * 1.25 + 32.0) * 0x1p-24 + 1e-6);
    constexpr float PEAK_MARGIN = 1e-6f;
    constexpr float FLOOR = 1e-30f;
    const float rms_slack = std::fabs(rms_threshold) * rms_margin + FLOOR;
    const float peak_slack = std::fabs(peak_threshold) * PEAK_MARGIN + FLOOR;
    if (rms > rms_threshold + rms_slack || fast.peak > peak_threshold + peak_slack) return true;
    if (rms < rms_threshold - rms_slack && fast.peak < peak_threshold - peak_slack) return false;
  }
  for (size_t i = 0; i < hop.size(); ++i) gated_[i] = noise_gate(hop[i], threshold);
  const HopLevel level = hop_level(gated_);
  return level.rms > rms_threshold || level.peak > peak_threshold;
}

void VoiceDetector::keep_in_pre_roll(std::span<const float> gated) {
  const size_t room = pre_roll_.size();
  if (room == 0) return;
  if (gated.size() >= room) {
    std::memcpy(pre_roll_.data(), gated.data() + (gated.size() - room), room * sizeof(float));
    pre_roll_next_ = 0;
    pre_roll_fill_ = room;
    return;
  }
  const size_t first = std::min(gated.size(), room - pre_roll_next_);
  std::memcpy(pre_roll_.data() + pre_roll_next_, gated.data(), first * sizeof(float));
  std::memcpy(pre_roll_.data(), gated.data() + first, (gated.size() - first) * sizeof(float));
  pre_roll_next_ = (pre_roll_next_ + gated.size()) % room;
  pre_roll_fill_ = std::min(pre_roll_fill_ + gated.size(), room);
}

void VoiceDetector::move_pre_roll_to_utterance() {
  const size_t room = pre_roll_.size();
  if (pre_roll_fill_ > 0) {
    const size_t oldest = (pre_roll_next_ + room - pre_roll_fill_) % room;
    const size_t first = std::min(pre_roll_fill_, room - oldest);
    const auto begin = pre_roll_.begin();
    utterance_.insert(utterance_.end(), begin + static_cast<std::ptrdiff_t>(oldest),
                      begin + static_cast<std::ptrdiff_t>(oldest + first));
    utterance_.insert(utterance_.end(), begin, begin + static_cast<std::ptrdiff_t>(pre_roll_fill_ - first));
  }
  pre_roll_next_ = 0;
  pre_roll_fill_ = 0;
}

// The utterance, normalised in place and handed over whole; the detector
// starts the next one with storage of the same size.
std::vector<float> VoiceDetector::take_normalised_utterance() {
  normalise_in_place(utterance_);
  std::vector<float> out = std::move(utterance_);
  utterance_ = std::vector<float>();
  utterance_.reserve(out.capacity());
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

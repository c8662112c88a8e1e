#include "speaker/vad.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "app_log/log.hpp"
#include "lib/cpu.hpp"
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
// utterance (the level evened out) runs on vectors of LANES floats: 4, which
// every 64-bit target has (SSE2, NEON), or on x86-64 processors with AVX2 and
// FMA, 8, in copies of the kernels built for them and picked at run time.
template <size_t LANES>
struct Lanes {
  typedef float Floats __attribute__((vector_size(LANES * sizeof(float))));
  typedef int32_t Ints __attribute__((vector_size(LANES * sizeof(int32_t))));
  typedef uint32_t Unsigned __attribute__((vector_size(LANES * sizeof(uint32_t))));
};

std::atomic<bool> wide_vectors_allowed{true};

#if defined(__x86_64__) && defined(__GNUC__)
#define HALVORE_WIDE_VECTORS 1
#define HALVORE_WIDE __attribute__((target("avx2,fma")))
bool wide_vectors() { return cpu::has_avx2_fma() && wide_vectors_allowed.load(std::memory_order_relaxed); }
#endif

// Whether any lane of a comparison's answer is set.
template <size_t LANES>
__attribute__((always_inline)) inline bool any_lane(typename Lanes<LANES>::Ints mask) {
  using Ints4 = typename Lanes<4>::Ints;
  Ints4 four;
  if constexpr (LANES == 8) {
    four = __builtin_shufflevector(mask, mask, 0, 1, 2, 3) | __builtin_shufflevector(mask, mask, 4, 5, 6, 7);
  } else {
    static_assert(LANES == 4);
    four = mask;
  }
#if defined(__SSE2__)
  return __builtin_ia32_movmskps((typename Lanes<4>::Floats)four) != 0;
#else
  four |= __builtin_shufflevector(four, four, 2, 3, 0, 1);
  four |= __builtin_shufflevector(four, four, 1, 0, 3, 2);
  return four[0] != 0;
#endif
}

// The total of the lanes, modulo 2^32.
template <size_t LANES>
__attribute__((always_inline)) inline uint32_t lane_total(typename Lanes<LANES>::Unsigned lanes) {
  using Unsigned4 = typename Lanes<4>::Unsigned;
  Unsigned4 four;
  if constexpr (LANES == 8) {
    four = __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3) + __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7);
  } else {
    static_assert(LANES == 4);
    four = lanes;
  }
  four += __builtin_shufflevector(four, four, 2, 3, 0, 1);
  four += __builtin_shufflevector(four, four, 1, 0, 3, 2);
  return four[0];
}

#define HALVORE_KERNEL    \
  template <size_t LANES> \
  __attribute__((always_inline)) inline
#define HALVORE_LANE_TYPES                      \
  using Floats = typename Lanes<LANES>::Floats; \
  using Ints = typename Lanes<LANES>::Ints;     \
  using Unsigned [[maybe_unused]] = typename Lanes<LANES>::Unsigned

// The levels of normalize_audio_level (speaker/clip.cpp), which the in-place
// normalisation below matches.
constexpr float SILENCE_RMS = 0.001f;
constexpr float MAX_GAIN = 10.0f;
constexpr float SOFT_CLIP_START = 1.0f;

// The bits of a first guess of r^(-1/3) from the bits of r, good to a few
// percent.
constexpr int32_t INVERSE_CUBE_ROOT_MAGIC = 0x54a2fa8c;
// The gate's exponent is the float nearest 1/3, slightly above it:
// r^0.33333334 = r^(1/3) x (1 + EXPONENT_EXCESS x log2 r), far below a
// float's precision off for every r of the gate.
constexpr float EXPONENT_EXCESS =
    static_cast<float>((static_cast<double>(NOISE_GATE_EXPONENT) - 1.0 / 3.0) * 0.6931471805599453);

// The terms of (1 - e)^(-2/3) = sum of SERIES[k] e^k.
constexpr float SERIES[8] = {1.0f,
                             2.0f / 3.0f,
                             5.0f / 9.0f,
                             40.0f / 81.0f,
                             110.0f / 243.0f,
                             308.0f / 729.0f,
                             2618.0f / 6561.0f,
                             7480.0f / 19683.0f};

struct GatedLevel {
  float sum = 0.0f;   // of the squares, added lane by lane
  float peak = 0.0f;  // NaNs left out, as in hop_level
  bool exact = true;  // false: a ratio too small for the cube root below
};

// The noise gate over `n` samples into `out`, with the sum of squares and the
// peak of the gated samples, for a threshold that is a normal float, 0 or
// less, or NaN (the last two gate nothing). A gated sample is within 4e-7
// relative of noise_gate's; a sample the gate passes is copied exactly. A
// sample other than 0 whose ratio to the threshold lies below 2^-64 (some
// 1e-22 at the usual threshold, far under any recording) is not gated right:
// the answer says so and the caller gates the samples the exact way.
HALVORE_KERNEL GatedLevel gate_block_lanes(const float* in, float* out, size_t n, float threshold) {
  HALVORE_LANE_TYPES;
  const float inverse = 1.0f / threshold;
  Floats sums[2] = {};  // two, so that one addition need not wait on the other
  Floats peak{};
  // The least bit pattern of a gated magnitude, less one: 0 becomes the
  // largest and drops out.
  Unsigned least = ~Unsigned{};
  const auto gate = [&](const float* src, float* dst, Floats& sum) __attribute__((always_inline)) {
    Floats x;
    std::memcpy(&x, src, sizeof x);
    const Ints bits = (Ints)(x)&0x7fffffff;
    const Floats a = (Floats)bits;
    const Ints gated = a < threshold;
    Floats y = x;
    Floats magnitude = a;
    if (any_lane<LANES>(gated)) {  // loud audio passes most vectors whole
      // Lanes the gate passes hold at least the threshold and never lower it.
      const Unsigned below = (Unsigned)(bits - 1);
      least = below < least ? below : least;
      // r^(-1/3): a guess u from the bits of r, with e = 1 - r u^3 between
      // -0.121 and 0.091, and then
      // r^(1/3) = r u^2 (1 - e)^(-2/3) = r u^2 (1 + 2e/3 + 5e^2/9 + 40e^3/81 + ...),
      // the series to e^7, which leaves less than 2e-8 out.
      // A ratio of 0 is raised to 2^-90, whose root multiplies a sample of
      // 0; the addition leaves the ratios the gate is right for as they are.
      const Floats r = a * inverse + 0x1p-90f;
      const Floats bits_as_float = __builtin_convertvector((Ints)(r), Floats);
      const Floats u = (Floats)(INVERSE_CUBE_ROOT_MAGIC - __builtin_convertvector(bits_as_float * (1.0f / 3.0f), Ints));
      const Floats ru2 = (r * u) * u;
      const Floats e = 1.0f - ru2 * u;
      // The excess of the exponent, from log2 r to a tenth (out of its bits),
      // joins the series' first term.
      const Floats first = bits_as_float * (0x1p-23f * EXPONENT_EXCESS) + (1.0f - 127.0f * EXPONENT_EXCESS);
      // The series in pairs of terms, so that few steps wait on each other.
      const Floats e2 = e * e;
      const Floats low = (first + e * SERIES[1]) + e2 * (SERIES[2] + e * SERIES[3]);
      const Floats high = (SERIES[4] + e * SERIES[5]) + e2 * (SERIES[6] + e * SERIES[7]);
      // x r u^2 is made while the series is summed.
      const Floats gated_x = (x * ru2) * (low + (e2 * e2) * high);
      y = gated ? gated_x : x;
      magnitude = (Floats)((Ints)(y)&0x7fffffff);
    }
    sum += y * y;
    peak = magnitude > peak ? magnitude : peak;
    std::memcpy(dst, &y, sizeof y);
  };
  size_t i = 0;
  for (; i + 2 * LANES <= n; i += 2 * LANES) {
    gate(in + i, out + i, sums[0]);
    gate(in + i + LANES, out + i + LANES, sums[1]);
  }
  for (; i + LANES <= n; i += LANES) gate(in + i, out + i, sums[0]);
  if (i < n) {
    // The last partial vector is padded with zeros, which gate to zero.
    float padded_in[LANES] = {};
    float padded_out[LANES];
    std::memcpy(padded_in, in + i, (n - i) * sizeof(float));
    gate(padded_in, padded_out, sums[1]);
    std::memcpy(out + i, padded_out, (n - i) * sizeof(float));
  }
  const Floats sum = sums[0] + sums[1];
  GatedLevel level;
  uint32_t least_bits = ~uint32_t{0};
  for (size_t k = 0; k < LANES; ++k) {
    level.sum += sum[k];
    if (peak[k] > level.peak) level.peak = peak[k];
    least_bits = std::min(least_bits, least[k]);
  }
  if (least_bits != ~uint32_t{0}) {
    const uint32_t smallest_bits = least_bits + 1;
    float smallest = 0.0f;
    std::memcpy(&smallest, &smallest_bits, sizeof smallest);
    level.exact = !(smallest * inverse < 0x1p-64f);
  }
  return level;
}

#if HALVORE_WIDE_VECTORS
HALVORE_WIDE GatedLevel gate_block_wide(const float* in, float* out, size_t n, float threshold) {
  return gate_block_lanes<8>(in, out, n, threshold);
}
#endif

GatedLevel gate_block(const float* in, float* out, size_t n, float threshold) {
#if HALVORE_WIDE_VECTORS
  if (wide_vectors()) return gate_block_wide(in, out, n, threshold);
#endif
  return gate_block_lanes<4>(in, out, n, threshold);
}

// Copies `n` samples to `out`, with the sum of their squares (added lane by
// lane) and their largest magnitude (NaNs left out).
HALVORE_KERNEL GatedLevel copy_with_level_lanes(const float* in, float* out, size_t n) {
  HALVORE_LANE_TYPES;
  Floats sums[2] = {};  // two, so that one addition need not wait on the other
  Floats peak{};
  const auto copy = [&](size_t at, Floats & sum) __attribute__((always_inline)) {
    Floats x;
    std::memcpy(&x, in + at, sizeof x);
    std::memcpy(out + at, &x, sizeof x);
    sum += x * x;
    const Floats a = (Floats)((Ints)(x)&0x7fffffff);
    peak = a > peak ? a : peak;
  };
  size_t i = 0;
  for (; i + 2 * LANES <= n; i += 2 * LANES) {
    copy(i, sums[0]);
    copy(i + LANES, sums[1]);
  }
  for (; i + LANES <= n; i += LANES) copy(i, sums[0]);
  const Floats sum = sums[0] + sums[1];
  GatedLevel level;
  for (size_t k = 0; k < LANES; ++k) {
    level.sum += sum[k];
    if (peak[k] > level.peak) level.peak = peak[k];
  }
  for (; i < n; ++i) {
    out[i] = in[i];
    level.sum += in[i] * in[i];
    if (std::fabs(in[i]) > level.peak) level.peak = std::fabs(in[i]);
  }
  return level;
}

#if HALVORE_WIDE_VECTORS
HALVORE_WIDE GatedLevel copy_with_level_wide(const float* in, float* out, size_t n) {
  return copy_with_level_lanes<8>(in, out, n);
}
#endif

GatedLevel copy_with_level(const float* in, float* out, size_t n) {
#if HALVORE_WIDE_VECTORS
  if (wide_vectors()) return copy_with_level_wide(in, out, n);
#endif
  return copy_with_level_lanes<4>(in, out, n);
}

// The float sum in order of the squares, x x x rounded to a float and added
// one by one from 0, as normalize_audio_level computes it, without waiting on
// each addition. While the sum S stays within one binade [2^e, 2^(e+1)), a
// float addition S + t lands on the grid of step 2^(e-23) and equals S plus t
// rounded to that step, whatever S is; only a t exactly halfway between two
// steps depends on S (ties go to even). So runs of CHUNK terms are added as
// whole steps in integer lanes, and a run that contains a tie, leaves the
// binade or holds anything odd (NaN, infinity, a sum below the normal floats)
// is added in pieces, and the pieces where that happens one by one.
#if !defined(__FP_FAST_FMAF)
constexpr size_t CHUNK = 128;
constexpr size_t PIECE = 16;
// Below this the grid step of the sum is not a normal float.
constexpr float LEAST_GRID_SUM = 0x1p-100f;

// Kept out of line so that no vector copy fuses its multiplication and
// addition.
__attribute__((noinline)) float add_squares_in_order(float sum, const float* in, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const float t = in[i] * in[i];
    sum += t;
  }
  return sum;
}

// A sum on its grid: sum = steps x step, 2^23 <= steps < 2^24, while it
// stays in its binade.
struct Grid {
  int64_t steps = 0;
  float step = 0.0f;
  float steps_per_unit = 0.0f;  // 1 / step
};

// The grid of `sum`, or none for a sum too small for a grid of normal floats
// or not finite.
std::optional<Grid> grid_of(float sum) {
  if (!(sum >= LEAST_GRID_SUM && sum < std::numeric_limits<float>::max())) return std::nullopt;
  // sum = (2^23 + mantissa) x step, step = 2^(biased exponent - 150).
  uint32_t bits = 0;
  std::memcpy(&bits, &sum, sizeof bits);
  const uint32_t biased = bits >> 23;
  const uint32_t step_bits = (biased - 23) << 23;
  const uint32_t inverse_bits = (277 - biased) << 23;
  Grid grid;
  grid.steps = (bits & 0x7fffff) | 0x800000;
  std::memcpy(&grid.step, &step_bits, sizeof grid.step);
  std::memcpy(&grid.steps_per_unit, &inverse_bits, sizeof grid.steps_per_unit);
  return grid;
}

// The squares of in[0, count), each rounded to whole steps of `grid`, added
// up; none when one lies exactly halfway between two steps. `count` is a
// multiple of LANES, at most CHUNK. A square of 2^24 steps or more (or NaN)
// counts as 2^24, which takes any sum out of the binade.
HALVORE_KERNEL std::optional<uint32_t> squares_in_steps(const float* in, size_t count, const Grid& grid) {
  HALVORE_LANE_TYPES;
  Ints whole{};
  Ints odd{};
  for (size_t k = 0; k < count; k += LANES) {
    Floats x;
    std::memcpy(&x, in + k, sizeof x);
    const Floats t = x * x;
    const Floats v = t * grid.steps_per_unit;  // exact: a power of two
    // Up to 2^23, v + 2^23 is v rounded to a whole number, which its bits
    // hold above those of 2^23.
    const Floats safe = v < 0x1p23f ? v : 0x1p23f;
    const Floats shifted = safe + 0x1p23f;
    const Floats off = safe - (shifted - 0x1p23f);
    odd |= (Floats)((Ints)(off)&0x7fffffff) == 0.5f;  // a tie
    whole += (Ints)(shifted)-0x4b000000;
  }
  if (any_lane<LANES>(odd)) return std::nullopt;
  // At most CHUNK terms of at most 2^24 steps each: their total fits in 32
  // bits without a sign.
  return lane_total<LANES>((Unsigned)whole);
}

// Adds the squares of in[0, count) to `sum` as whole steps of its grid, or
// one by one where a tie or the end of the binade requires.
HALVORE_KERNEL float add_squares_in_pieces(float sum, const float* in, size_t count) {
  size_t k = 0;
  for (; k + PIECE <= count; k += PIECE) {
    const std::optional<Grid> grid = grid_of(sum);
    const std::optional<uint32_t> steps = grid ? squares_in_steps<LANES>(in + k, PIECE, *grid) : std::nullopt;
    if (steps && grid->steps + *steps < (int64_t{1} << 24)) {
      sum = static_cast<float>(grid->steps + *steps) * grid->step;
    } else {
      sum = add_squares_in_order(sum, in + k, PIECE);
    }
  }
  return add_squares_in_order(sum, in + k, count - k);
}

HALVORE_KERNEL float sum_of_squares_in_order_lanes(const float* in, size_t n) {
  float sum = 0.0f;
  size_t i = 0;
  while (i + CHUNK <= n) {
    if (const std::optional<Grid> grid = grid_of(sum)) {
      // Runs on one grid while the sum stays in its binade: each run's steps
      // wait only on the integer total of the runs before, not on a float
      // sum made of it.
      int64_t steps = grid->steps;
      for (; i + CHUNK <= n; i += CHUNK) {
        const std::optional<uint32_t> run = squares_in_steps<LANES>(in + i, CHUNK, *grid);
        if (!run || steps + *run >= (int64_t{1} << 24)) break;
        steps += *run;
      }
      sum = static_cast<float>(steps) * grid->step;
      if (i + CHUNK > n) break;
    }
    // A run that leaves the binade (as it does often while the sum is small)
    // or holds a tie: its pieces other than the one where that happens still
    // go as steps.
    sum = add_squares_in_pieces<LANES>(sum, in + i, CHUNK);
    i += CHUNK;
  }
  return add_squares_in_pieces<LANES>(sum, in + i, n - i);
}

#if HALVORE_WIDE_VECTORS
HALVORE_WIDE float sum_of_squares_in_order_wide(const float* in, size_t n) {
  return sum_of_squares_in_order_lanes<8>(in, n);
}
#endif

float sum_of_squares_in_order(const float* in, size_t n) {
#if HALVORE_WIDE_VECTORS
  if (wide_vectors()) return sum_of_squares_in_order_wide(in, n);
#endif
  return sum_of_squares_in_order_lanes<4>(in, n);
}
#endif

// Multiplies by `gain` and softens what then lies above 1.0, as
// normalize_audio_level does, in place.
HALVORE_KERNEL void apply_gain_lanes(float* samples, size_t n, float gain) {
  HALVORE_LANE_TYPES;
  // The largest magnitude before the gain (NaNs left out) tells whether any
  // sample can land above 1.0: rounding keeps the order of the products.
  Floats most[2] = {};
  const auto scale = [&](size_t at, Floats & largest) __attribute__((always_inline)) {
    Floats x;
    std::memcpy(&x, samples + at, sizeof x);
    const Floats a = (Floats)((Ints)(x)&0x7fffffff);
    largest = a > largest ? a : largest;
    const Floats y = x * gain;
    std::memcpy(samples + at, &y, sizeof y);
  };
  size_t i = 0;
  for (; i + 2 * LANES <= n; i += 2 * LANES) {
    scale(i, most[0]);
    scale(i + LANES, most[1]);
  }
  for (; i + LANES <= n; i += LANES) scale(i, most[0]);
  float largest = 0.0f;
  for (size_t k = 0; k < LANES; ++k) largest = std::max({largest, most[0][k], most[1][k]});
  for (; i < n; ++i) {
    if (std::fabs(samples[i]) > largest) largest = std::fabs(samples[i]);
    samples[i] *= gain;
  }
  if (!(largest * gain > SOFT_CLIP_START)) return;
  for (size_t k = 0; k < n; ++k) {
    const float y = samples[k];
    if (std::fabs(y) > SOFT_CLIP_START) samples[k] = std::copysign(1.0f - std::exp(-std::fabs(y)), y);
  }
}

#if HALVORE_WIDE_VECTORS
HALVORE_WIDE void apply_gain_wide(float* samples, size_t n, float gain) {
  return apply_gain_lanes<8>(samples, n, gain);
}
#endif

void apply_gain(float* samples, size_t n, float gain) {
#if HALVORE_WIDE_VECTORS
  if (wide_vectors()) return apply_gain_wide(samples, n, gain);
#endif
  return apply_gain_lanes<4>(samples, n, gain);
}

// How far a level from the vector arithmetic may lie from the one of the
// gate and the sum in order. The RMS: the gated samples are off by 4e-7 each
// (8e-7 squared), the sum in order by hop units of 2^-24 of the sum, the lane
// sums by a few more. The peak: the gated samples only.
float rms_slack(float threshold, size_t hop) {
  const double margin = (static_cast<double>(hop) * 1.25 + 32.0) * 0x1p-24 + 1e-6;
  return std::fabs(threshold) * static_cast<float>(margin) + 1e-30f;
}

float peak_slack(float threshold) { return std::fabs(threshold) * 1e-6f + 1e-30f; }

// normalize_audio_level at CLIP_TARGET_LEVEL, in place, with the same
// arithmetic.
void normalise_in_place(std::vector<float>& samples) {
  if (samples.empty()) return;
  const size_t n = samples.size();
#if defined(__FP_FAST_FMAF)
  // Where the compiler may fuse the multiplication into the addition, the sum
  // is the loop of normalize_audio_level itself.
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
#else
  const float sum = sum_of_squares_in_order(samples.data(), n);
#endif
  const float rms = std::sqrt(sum / static_cast<float>(n));
  if (rms < SILENCE_RMS) return;
  apply_gain(samples.data(), n, std::fmin(CLIP_TARGET_LEVEL / rms, MAX_GAIN));
}

}  // namespace

void allow_wide_vectors(bool allow) { wide_vectors_allowed.store(allow, std::memory_order_relaxed); }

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
  pre_roll_.resize(static_cast<size_t>(limits_.pre_roll + limits_.hop_size));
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
  const size_t size = hop.size();
  bool loud = false;
  if (in_speech_) {
    // Every hop of an open utterance joins it, loud or quiet. After a quiet
    // hop the next is likely quiet too: when its raw level shows it, it joins
    // as it came, with the quiet hops before it, and they are gated only once
    // a loud hop or the end of the utterance keeps them (most of a closing
    // silence is cut).
    const size_t at = utterance_.size();
    utterance_.resize(at + size);
    const std::span<float> place = std::span<float>(utterance_).subspan(at);
    if (silent_hops_ == 0 || !surely_quiet(hop, place, {})) {
      gate_raw_tail(at);
      loud = gate_hop(hop, place, {});
      raw_from_ = at + size;
    }
  } else {
    // The ring keeps the samples as they came, just past the pre-roll, over
    // samples it has already dropped; they are gated only if an utterance
    // takes them. Most listening hops are quiet by their raw level alone.
    const std::span<float> ring(pre_roll_);
    const size_t first = std::min(size, ring.size() - pre_roll_next_);
    if (!surely_quiet(hop, ring.subspan(pre_roll_next_, first), ring.first(size - first))) {
      gated_.resize(size);
      loud = gate_hop(hop, gated_, {});
    }
    if (!loud) {
      pre_roll_next_ = (pre_roll_next_ + size) % ring.size();
      pre_roll_fill_ = std::min<size_t>(pre_roll_fill_ + size, limits_.pre_roll);
      return std::nullopt;
    }
    in_speech_ = true;
    speech_hops_ = 0;
    open_utterance(size);
    segment_ = next_segment_id();
    trace({{"stage", "vad_speech_start"}, {"segment", dec(segment_)}});
    emit("speech-start", nullptr);
  }

  if (loud) {
    ++speech_hops_;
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

  ++silent_hops_;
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

// Gates the hop into `first` and then `second` and answers whether it is
// loud. The vector gate and its level decide unless the level lies so near a
// threshold that the exact gate and the sum in order might fall on the other
// side; then the hop is gated again sample by sample and that decides.
bool VoiceDetector::gate_hop(std::span<const float> hop, std::span<float> first, std::span<float> second) {
  const float threshold = config_.noise_gate_threshold;
  const float rms_threshold = config_.sensitivity_rms;
  const float peak_threshold = config_.peak_threshold;
  // A subnormal or infinite threshold goes the exact way.
  if (std::isnormal(threshold) || !(threshold > 0.0f)) {
    GatedLevel fast = gate_block(hop.data(), first.data(), first.size(), threshold);
    if (!second.empty()) {
      const GatedLevel rest = gate_block(hop.data() + first.size(), second.data(), second.size(), threshold);
      fast.sum += rest.sum;
      if (rest.peak > fast.peak) fast.peak = rest.peak;
      fast.exact = fast.exact && rest.exact;
    }
    if (fast.exact && std::isfinite(fast.sum)) {
      const float rms = std::sqrt(fast.sum / static_cast<float>(hop.size()));
      const float rms_off = rms_slack(rms_threshold, hop.size());
      const float peak_off = peak_slack(peak_threshold);
      if (rms > rms_threshold + rms_off || fast.peak > peak_threshold + peak_off) return true;
      if (rms < rms_threshold - rms_off && fast.peak < peak_threshold - peak_off) return false;
    }
  }
  gated_.resize(hop.size());
  for (size_t i = 0; i < hop.size(); ++i) gated_[i] = noise_gate(hop[i], threshold);
  std::copy(gated_.begin(), gated_.begin() + static_cast<std::ptrdiff_t>(first.size()), first.begin());
  std::copy(gated_.begin() + static_cast<std::ptrdiff_t>(first.size()), gated_.end(), second.begin());
  const HopLevel level = hop_level(gated_);
  return level.rms > rms_threshold || level.peak > peak_threshold;
}

// Copies the hop into `first` and then `second` and answers whether its raw
// level shows it quiet whatever the gate does. The gate never raises a
// magnitude, so the raw sum of squares bounds the gated one from above, and
// the gated peak is the gate of the raw peak (to a few units in the last
// place).
bool VoiceDetector::surely_quiet(std::span<const float> hop, std::span<float> first, std::span<float> second) {
  GatedLevel raw = copy_with_level(hop.data(), first.data(), first.size());
  if (!second.empty()) {
    const GatedLevel rest = copy_with_level(hop.data() + first.size(), second.data(), second.size());
    raw.sum += rest.sum;
    if (rest.peak > raw.peak) raw.peak = rest.peak;
  }
  if (!std::isfinite(raw.sum)) return false;
  const float rms_threshold = config_.sensitivity_rms;
  const float peak_threshold = config_.peak_threshold;
  const float rms = std::sqrt(raw.sum / static_cast<float>(hop.size()));
  const float peak = noise_gate(raw.peak, config_.noise_gate_threshold);
  return rms < rms_threshold - rms_slack(rms_threshold, hop.size()) &&
         peak < peak_threshold - peak_slack(peak_threshold);
}

// Gates `count` samples from `raw` into `out`, which may be the same place.
void VoiceDetector::gate_samples(const float* raw, float* out, size_t count) {
  const float threshold = config_.noise_gate_threshold;
  const bool vector_gate = std::isnormal(threshold) || !(threshold > 0.0f);
  if (vector_gate && raw != out) {
    if (gate_block(raw, out, count, threshold).exact) return;
  } else if (vector_gate) {
    // In place the samples must outlive a vector gate that was not right
    // for them: they go through scratch storage a hop at a time.
    scratch_.resize(static_cast<size_t>(limits_.hop_size));
    for (size_t at = 0; at < count; at += scratch_.size()) {
      const size_t n = std::min(scratch_.size(), count - at);
      if (gate_block(raw + at, scratch_.data(), n, threshold).exact) {
        std::memcpy(out + at, scratch_.data(), n * sizeof(float));
      } else {
        for (size_t i = at; i < at + n; ++i) out[i] = noise_gate(raw[i], threshold);
      }
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) out[i] = noise_gate(raw[i], threshold);
}

// Gates the quiet hops that joined the utterance as they came, up to `end`.
void VoiceDetector::gate_raw_tail(size_t end) {
  if (raw_from_ < end) gate_samples(utterance_.data() + raw_from_, utterance_.data() + raw_from_, end - raw_from_);
  raw_from_ = end;
}

// The utterance opens with the pre-roll, gated now, and the hop in gated_.
void VoiceDetector::open_utterance(size_t hop) {
  const auto gate_into_utterance = [&](const float* raw, size_t count) {
    const size_t at = utterance_.size();
    utterance_.resize(at + count);
    gate_samples(raw, utterance_.data() + at, count);
  };
  const size_t ring = pre_roll_.size();
  const size_t start = (pre_roll_next_ + ring - pre_roll_fill_) % ring;
  const size_t first = std::min(pre_roll_fill_, ring - start);
  gate_into_utterance(pre_roll_.data() + start, first);
  gate_into_utterance(pre_roll_.data(), pre_roll_fill_ - first);
  utterance_.insert(utterance_.end(), gated_.begin(), gated_.begin() + static_cast<std::ptrdiff_t>(hop));
  raw_from_ = utterance_.size();
  pre_roll_next_ = 0;
  pre_roll_fill_ = 0;
}

// The utterance, normalised in place and handed over whole; the detector
// starts the next one with storage of the same size.
std::vector<float> VoiceDetector::take_normalised_utterance() {
  gate_raw_tail(utterance_.size());
  normalise_in_place(utterance_);
  std::vector<float> out = std::move(utterance_);
  utterance_ = std::vector<float>();
  utterance_.reserve(out.capacity());
  return out;
}

std::optional<QueuedUtterance> VoiceDetector::hand_out(std::vector<float> samples, bool capped, uint64_t duration_ms) {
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
  raw_from_ = 0;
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

/*
 * Checks the path from float samples to audio output: conversion to 16-bit PCM, the WAV writers,
 * level normalisation and reduction to 16 kHz. Conversion is pinned first with a table of values,
 * and the WAV tests then build on it, comparing the bytes of both writers with each other and with
 * the single-sample function. Small readers pick header fields and samples out of the encoded
 * bytes. Normalisation uses signals of constant magnitude and resampling uses ramps, so expected
 * results can be worked out by hand.
 */
#include "speaker/clip.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "lib/base64.hpp"
#include "speaker/log_capture.hpp"

namespace halvore::speaker {
namespace {

// WAV numbers are little-endian, so the lowest byte comes first: 0x44 0xAC 0 0 reads as 44100.
// Each byte is widened before its shift so that the top one cannot run into the sign bit of an
// int. Indexing is unchecked: `at + 3` must lie inside the buffer.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
// The bytes come back unsigned; callers that read samples cast to int16_t to recover the sign.
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
std::string tag_at(const std::vector<uint8_t>& b, size_t at) { return {b.begin() + at, b.begin() + at + 4}; }

// Decoding the text form gives the same kind of byte vector that encode_wav_s16le_16k returns, so
// the two can be compared directly. Errors thrown by the writer pass through.
std::vector<uint8_t> wav_from_b64(uint32_t rate, const std::vector<float>& samples) {
  return base64::decode(samples_to_wav_b64(rate, samples));
}

// ---- Sample conversion --------------------------------------------------------

TEST(ClipPcm, ConvertsByClampScaleAndTruncation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The scale is 32767 on both sides, so -1 becomes -32767 and not -32768. 0.5 scales to 16383.5
  // and 0.25 to 8191.75; both drop the fraction, where rounding would give 16384 and 8192. NaN has
  // no place in the range and becomes 0, while infinities clamp like other large values.
  const std::pair<float, int16_t> cases[] = {
      {0.0f, 0},     {1.0f, 32767}, {2.0f, 32767},  {-1.0f, -32767}, {-2.0f, -32767}, {0.5f, 16383},  {-0.5f, -16383},
      {0.25f, 8191}, {0.00001f, 0}, {-0.00001f, 0}, {nan, 0},        {inf, 32767},    {-inf, -32767},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sample_to_pcm16(in), out) << in;
}

// ---- WAV files ------------------------------------------------------------

TEST(ClipWav, OneSampleAtCaptureRateHasTheExactBytes) {
  const std::string text = samples_to_wav_b64(44'100, std::vector<float>{0.5f});
  // A 44-byte header and one 2-byte sample make 46 bytes: fifteen groups of three and one byte
  // over. That is sixteen groups of four characters, the last padded with two signs.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(62), "==");

  // The size after RIFF counts what follows it, 36 header bytes plus 2 of data. The second rate is
  // bytes per second, 44100 times 2.
  const std::vector<uint8_t> expected = {
      'R',  'I',  'F',  'F', 38, 0, 0, 0, 'W',  'A',  'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,  // format chunk size
      1,    0,    1,    0,                                                                        // PCM, mono
      0x44, 0xAC, 0,    0,                                                                        // 44100
      0x88, 0x58, 0x01, 0,                                                                        // 88200
      2,    0,    16,   0,                                                                        // block align, bits
      'd',  'a',  't',  'a', 2,  0, 0, 0, 0xFF, 0x3F,                                             // 16383
  };
  EXPECT_EQ(base64::decode(text), expected);
}

TEST(ClipWav, BothWritersShareLayoutAndConversion) {
  const std::vector<float> samples = {0.0f, 1.0f, -1.0f, 3.0f, -3.0f, 0.25f, -0.5f};
  const std::vector<uint8_t> at16k_b64 = wav_from_b64(16'000, samples);
  const std::vector<uint8_t> at16k = encode_wav_s16le_16k(samples);
  EXPECT_EQ(at16k, at16k_b64);
  // This has to stop the test on failure, because the reads below index the buffer without a
  // bounds check.
  ASSERT_EQ(at16k.size(), 44u + 2 * samples.size());
  EXPECT_EQ(u32_at(at16k, 24), 16000u);
  EXPECT_EQ(u32_at(at16k, 28), 32000u);
  const int16_t expected[] = {0, 32767, -32767, 32767, -32767, 8191, -16383};
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(static_cast<int16_t>(u16_at(at16k, 44 + 2 * i)), expected[i]) << i;
}

TEST(ClipWav, EverySampleIsConvertedAsAlone) {
  // Values at and past the clamp, NaN, infinities, signs and truncation, in
  // runs long enough for the conversion of several at once, with a rest.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // These 24 values and the 37 added below make 61 samples. The count is odd, so batches of 2, 4,
  // 8 or 16 leave a remainder: 61 is seven batches of eight and five single samples.
  std::vector<float> samples = {0.0f,
                                -0.0f,
                                1.0f,
                                -1.0f,
                                1.0001f,
                                -1.0001f,
                                2.0f,
                                -2.0f,
                                nan,
                                -nan,
                                inf,
                                -inf,
                                0.5f,
                                -0.5f,
                                0.25f,
                                0.99999f,
                                1e-6f,
                                -1e-6f,
                                3e38f,
                                1e-40f,
                                0.3333f,
                                -0.7f,
                                16383.5f / 32767.0f,
                                0.1f};
  // The amplitude of 1.2 takes some of the wave past the clamp, mixing clamped and ordinary
  // samples at irregular positions.
  for (int i = 0; i < 37; ++i) samples.push_back(std::sin(0.7f * static_cast<float>(i)) * 1.2f);
  const std::vector<uint8_t> wav = wav_from_b64(44'100, samples);
  ASSERT_EQ(wav.size(), 44u + 2 * samples.size());
  // The expected value comes from the single-sample function, whose own results ClipPcm fixes, so
  // a batch path that differs in even one unit shows up here with its index.
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(static_cast<int16_t>(u16_at(wav, 44 + 2 * i)), sample_to_pcm16(samples[i])) << i << ": " << samples[i];
}

TEST(ClipWav, HeaderSizesFollowTheSampleCount) {
  struct Case {
    size_t n;
    uint32_t riff, data;
  };
  // With no samples, encode_wav_s16le_16k still returns a complete 44-byte header with a data size
  // of 0, whereas samples_to_wav_b64 rejects an empty buffer. For 16,000 samples the data takes
  // 32,000 bytes and the RIFF size is 36 more.
  for (const Case c : {Case{0, 36, 0}, Case{1, 38, 2}, Case{16'000, 32'036, 32'000}}) {
    const std::vector<uint8_t> wav = encode_wav_s16le_16k(std::vector<float>(c.n, 0.1f));
    ASSERT_EQ(wav.size(), 44 + 2 * c.n);
    EXPECT_EQ(tag_at(wav, 0), "RIFF");
    EXPECT_EQ(u32_at(wav, 4), c.riff);
    EXPECT_EQ(tag_at(wav, 8), "WAVE");
    EXPECT_EQ(tag_at(wav, 12), "fmt ");
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1u);
    EXPECT_EQ(u16_at(wav, 22), 1u);
    EXPECT_EQ(u16_at(wav, 32), 2u);
    EXPECT_EQ(u16_at(wav, 34), 16u);
    EXPECT_EQ(tag_at(wav, 36), "data");
    EXPECT_EQ(u32_at(wav, 40), c.data);
  }
}

TEST(ClipWav, RateIsCheckedBeforeTheBuffer) {
  // The log must be open before the first failing call, since the messages are read back at the
  // end.
  testing_support::LogCapture log;
  const std::vector<float> one = {0.1f};
  const std::vector<float> none;
  struct Case {
    uint32_t rate;
    const std::vector<float>* samples;
    const char* error;  // nullptr: succeeds
  };
  // An empty buffer with a bad rate must report the rate, which proves the order of the checks.
  // The text about the empty buffer appears only once the rate is acceptable. Both ends of the
  // range, 8000 and 96000, are accepted.
  const Case cases[] = {
      {7'999, &one, "Invalid sample rate: 7999. Expected 8000-96000 Hz"},
      {96'001, &one, "Invalid sample rate: 96001. Expected 8000-96000 Hz"},
      {7'999, &none, "Invalid sample rate: 7999. Expected 8000-96000 Hz"},
      {96'001, &none, "Invalid sample rate: 96001. Expected 8000-96000 Hz"},
      {0, &none, "Invalid sample rate: 0. Expected 8000-96000 Hz"},
      {44'100, &none, "Empty audio buffer"},
      {8'000, &one, nullptr},
      {96'000, &one, nullptr},
  };
  for (const Case& c : cases) {
    if (c.error == nullptr) {
      const std::vector<uint8_t> wav = wav_from_b64(c.rate, *c.samples);
      EXPECT_EQ(u32_at(wav, 24), c.rate);
      EXPECT_EQ(u32_at(wav, 28), c.rate * 2);
      continue;
    }
    try {
      samples_to_wav_b64(c.rate, *c.samples);
      ADD_FAILURE() << "rate " << c.rate << " accepted";
    } catch (const ClipError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // Only the rate failures are logged, each once.
  const auto lines = log.lines();
  using testing_support::LogCapture;
  const char* target = "halvore_lib::speaker::commands";
  // The match is on the end of a line, so the logged text stops at the number and lacks the
  // "Expected" part that the exception carries. Two hits come from one call with a sample and one
  // without.
  EXPECT_EQ(LogCapture::count(lines, target, "ERROR", "Invalid sample rate: 7999"), 2u);
  EXPECT_EQ(LogCapture::count(lines, target, "ERROR", "Invalid sample rate: 96001"), 2u);
  EXPECT_EQ(LogCapture::count(lines, target, "ERROR", "Invalid sample rate: 0"), 1u);
  // Two, two and one make five, so the empty-buffer error left no line of its own.
  EXPECT_EQ(lines.size(), 5u);
}

// ---- Level normalisation ------------------------------------------------------

TEST(ClipNormalize, ConstantSignalsReachTheTargetWithinTheGainCap) {
  struct Case {
    float level, expected;
  };
  // For a constant signal the RMS equals the magnitude of the level. 0.0005 would reach 0.005
  // under the capped gain, so its unchanged result shows that the silence test comes before any
  // scaling.
  const Case cases[] = {
      {0.05f, 0.1f},                        // gain 2
      {0.005f, 0.05f},                      // gain capped at 10, not 20
      {-0.05f, -0.1f}, {0.0005f, 0.0005f},  // below the silence level: unchanged
      {0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const std::vector<float> out = normalize_audio_level(std::vector<float>(1000, c.level), 0.1f);
    ASSERT_EQ(out.size(), 1000u);
    // Stopping at the first wrong sample avoids a thousand reports of the same failure.
    for (float y : out) ASSERT_NEAR(y, c.expected, 1e-6f) << c.level;
  }
  EXPECT_TRUE(normalize_audio_level({}, 0.1f).empty());
}

TEST(ClipNormalize, SoftClipAppliesOnlyAboveOne) {
  // A signal of +-level has the RMS `level` exactly (for these levels), so the
  // gain is target / level and each sample scales to +-(target) exactly.
  struct Case {
    float level, target, expected;
  };
  // Above one the expected values follow 1 - exp(-y): a scaled value of 2 gives 1 - 0.13534 =
  // 0.86466. Just above one the result therefore falls to about 0.632. The row with target 10
  // needs a gain of exactly 10, which the cap still allows, and the last row shows that a gain
  // below one lowers the signal.
  const Case cases[] = {
      {0.5f, 1.0f, 1.0f},  // exactly 1.0 is not compressed: the curve jumps just above
      {0.5f, 1.0001f, 0.63216f}, {0.5f, 1.5f, 0.77687f},  {0.5f, 2.0f, 0.86466f},
      {0.5f, 3.0f, 0.95021f},    {1.0f, 10.0f, 0.99995f}, {0.5f, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    const std::vector<float> out =
        normalize_audio_level(std::vector<float>{c.level, -c.level, c.level, c.level}, c.target);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NEAR(out[0], c.expected, 1e-5f) << c.target;
    EXPECT_NEAR(out[1], -c.expected, 1e-5f) << c.target;  // negative values mirror
    // The tolerance above would also accept a value slightly off, so the boundary case is compared
    // exactly.
    if (c.expected == 1.0f) {
      EXPECT_EQ(out[0], 1.0f);
    }
  }
}

// ---- Resampling ------------------------------------------------------------

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST(ClipResample, LengthsAndPickedSamplesPerRate) {
  struct Case {
    size_t n;
    uint32_t rate;
    std::vector<float> expected;  // the output for a ramp 0, 1, 2, ...
  };
  // At 44,100 the step is 2.75625 inputs per output: positions 0, 2.76, 5.51 and 8.27 drop to 0,
  // 2, 5 and 8. Below 16 kHz samples repeat. At 96,000 every sixth sample is picked; averaging, as
  // done at 48,000, would give 2.5 first. A rate of 0 yields an empty result even with input
  // present.
  const Case cases[] = {
      {7, 48'000, {1.0f, 4.0f, 6.0f}},  // means of three, then the 7th alone
      {8, 48'000, {1.0f, 4.0f, 6.5f}},  // a trailing pair is averaged
      {10, 44'100, {0.0f, 2.0f, 5.0f, 8.0f}},
      {3, 8'000, {0.0f, 0.0f, 1.0f, 1.0f, 2.0f, 2.0f}},
      {12, 96'000, {0.0f, 6.0f}},
      {5, 16'000, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}},
      {0, 44'100, {}},
      {0, 48'000, {}},
      {4, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downsample_to_16k(ramp(c.n), c.rate), c.expected) << c.n << " @ " << c.rate;
  }
}

TEST(ClipResample, OneSecondBecomesSixteenThousandSamples) {
  const std::vector<float> out = downsample_to_16k(ramp(44'100), 44'100);
  ASSERT_EQ(out.size(), 16'000u);
  // Nearest lower index: 0, 2, 5, 8, 11, 13, 16, ...
  const float head[] = {0, 2, 5, 8, 11, 13, 16};
  for (size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(out[i], head[i]);
  // The last output has index 15,999, and 15,999 times 2.75625 is 44,097.24, so the read stays
  // inside the 44,100 inputs.
  EXPECT_EQ(out.back(), 44'097.0f);
  EXPECT_EQ(downsample_to_16k(ramp(48'000), 48'000).size(), 16'000u);
}

}  // namespace
}  // namespace halvore::speaker

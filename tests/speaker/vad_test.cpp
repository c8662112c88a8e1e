// The voice detector fed with synthetic hops: gate, loudness decision,
// utterance cutting, outlets and the clamps of unsafe settings.

#include "speaker/vad.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lib/base64.hpp"
#include "speaker/clip.hpp"

namespace halvore::speaker {
namespace {

// The default hop of 1024 samples lasts about 23.2 ms at this rate, and the 30 s cap is 1,323,000
// samples.
constexpr uint32_t RATE = 44'100;
constexpr float LOUD = 0.02f;  // RMS 0.02 > 0.012
constexpr float QUIET = 0.0f;

// Collects what a detector gives out. The callbacks capture this, so a Seen must be declared
// before its detector and must not be moved while the detector is in use.
struct Seen {
  std::vector<std::pair<std::string, json::Value>> events;
  std::vector<latency_debug::Fields> traces;
  // Read through a callback, so the detector asks for the current value instead of fixing it when
  // it is built.
  bool session = false;

  DetectorOutlets outlets() {
    return {[this](std::string_view e, const json::Value& p) { events.emplace_back(std::string(e), p); },
            [this] { return session; }, [this](const latency_debug::Fields& f) { traces.push_back(f); }};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  const latency_debug::Fields* trace(std::string_view stage) const {
    // Relies on the stage being the first field of each trace and returns the first match. The
    // pointer refers into the vector, so it becomes invalid once another trace is added.
    for (const auto& t : traces)
      if (t.at(0).second == stage) return &t;
    return nullptr;
  }
};

std::string field(const latency_debug::Fields& f, std::string_view name) {
  for (const auto& [k, v] : f)
    if (k == name) return v;
  // A missing field gives a marker text instead of an error, so a comparison fails with a readable
  // value.
  return "<none>";
}

// Samples in a WAV clip sent as base64 (16-bit mono, 44-byte header).
size_t clip_samples(const json::Value& payload) {
  std::vector<uint8_t> bytes = base64::decode(payload.get<std::string>());
  EXPECT_GE(bytes.size(), 44u);
  uint32_t rate = 0;
  // The sample rate sits at byte 24 of the WAV header. Every clip checked here is thereby also
  // checked for its rate.
  std::memcpy(&rate, &bytes[24], 4);
  EXPECT_EQ(rate, RATE);
  // Two bytes for each sample after the header: a clip of 58,330 bytes holds (58,330 - 44) / 2 =
  // 29,143 samples.
  return (bytes.size() - 44) / 2;
}

// Feeds `count` hops of one constant value, sample by sample; returns every
// utterance handed to a session.
std::vector<QueuedUtterance> feed(VoiceDetector& d, size_t count, float value, size_t hop = 1024) {
  std::vector<QueuedUtterance> out;
  // Pushes single samples, so the detector has to gather the hops itself. An utterance comes back
  // from the push that completes the closing hop, and only when a session is open.
  for (size_t i = 0; i < count * hop; ++i) {
    if (auto u = d.push(value)) out.push_back(std::move(*u));
  }
  return out;
}

TEST(NoiseGate, Values) {
  // At half the threshold the value shrinks to about 79 % of its size and keeps its sign. A value
  // at the threshold passes unchanged, and a threshold of 0 leaves even tiny values alone.
  struct Case {
    float in, threshold, out;
  } cases[] = {
      {0.0015f, 0.003f, 0.0011906f}, {-0.0015f, 0.003f, -0.0011906f},
      {0.003f, 0.003f, 0.003f},      {-0.003f, 0.003f, -0.003f},
      {0.0f, 0.003f, 0.0f},          {0.0001f, 0.0f, 0.0001f},
  };
  for (const auto& c : cases) EXPECT_NEAR(noise_gate(c.in, c.threshold), c.out, 1e-7) << c.in;
}

TEST(VoiceDetector, LoudOrQuiet) {
  struct Case {
    std::vector<float> hop;
    bool loud;
  } cases[] = {
      {std::vector<float>(1024, 0.02f), true},
      {std::vector<float>(1024, 0.01f), false},
      {[] {
         std::vector<float> h(1024, 0.0f);
         // One click among 1024 samples gives an RMS of only 0.04 / 32 = 0.00125, far below the
         // RMS limit, so this hop can count as loud only by its peak.
         h[500] = 0.04f;
         return h;
       }(),
       true},  // by the peak
  };
  for (const auto& c : cases) {
    Seen seen;
    VoiceDetector d(VadConfig{}, RATE, seen.outlets());
    d.process_hop(c.hop);
    EXPECT_EQ(d.in_speech(), c.loud);
  }
  // Exactly at both thresholds is quiet (the gate is off to keep the values).
  VadConfig cfg;
  // The value 0.25 is exact in binary: its square summed 1024 times is 64, the mean 0.0625 and the
  // root 0.25 again. Both comparisons therefore see true equality, and equality must not count as
  // loud.
  cfg.noise_gate_threshold = 0.0f;
  cfg.sensitivity_rms = 0.25f;
  cfg.peak_threshold = 0.25f;
  Seen seen;
  VoiceDetector d(cfg, RATE, seen.outlets());
  d.process_hop(std::vector<float>(1024, 0.25f));
  EXPECT_FALSE(d.in_speech());
}

TEST(VoiceDetector, WorkedExampleGivesOneClip) {
  Seen seen;
  VoiceDetector d(VadConfig{}, RATE, seen.outlets());
  // More quiet hops than the pre-roll keeps, so the clip length below also shows that the oldest
  // ones were dropped. Quiet hops alone must cause no event.
  feed(d, 20, QUIET);
  EXPECT_TRUE(seen.events.empty());
  feed(d, 1, LOUD);
  ASSERT_EQ(seen.names(), std::vector<std::string>{"speech-start"});
  EXPECT_TRUE(seen.events[0].second.is_null());
  // The number is taken while the utterance is open, to check that the start trace and the
  // endpoint trace carry the same one.
  const uint64_t segment = d.current_segment();
  feed(d, 9, LOUD);
  feed(d, 13, QUIET);
  EXPECT_EQ(seen.events.size(), 1u);
  feed(d, 1, QUIET);  // the 14th quiet hop closes it

  ASSERT_EQ(seen.names(), (std::vector<std::string>{"speech-start", "speech-detected"}));
  // 12 pre-roll, 10 loud and 14 quiet hops make 36 * 1024 = 36,864 samples. The closing silence of
  // 14,336 is cut down to 6,615, which removes 7,721 and leaves 29,143.
  EXPECT_EQ(clip_samples(seen.events[1].second), 29'143u);
  const auto* endpoint = seen.trace("vad_endpoint");
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(*endpoint, (latency_debug::Fields{{"stage", "vad_endpoint"},
                                              {"segment", std::to_string(segment)},
                                              {"duration_ms", "660"},
                                              {"samples", "29143"}}));
  EXPECT_EQ(field(*seen.trace("vad_speech_start"), "segment"), std::to_string(segment));
  EXPECT_FALSE(d.in_speech());
}

TEST(VoiceDetector, OutcomesOfSettings) {
  struct Case {
    const char* name;
    VadConfig config;
    size_t loud_hops, quiet_hops;
    std::vector<std::string> events;
    size_t clip_samples;  // of speech-detected, when there is one
  };
  VadConfig no_silence;
  // With 0 the first quiet hop already meets the limit, so that one hop still ends up in the clip:
  // 12 + 10 + 1 = 23 hops. Its 1024 samples are fewer than the silence that is kept, so nothing is
  // cut.
  no_silence.silence_chunks = 0;
  VadConfig no_pre_roll;
  // Without pre-roll the clip starts at the first loud hop, which gives 10 + 14 = 24 hops before
  // the closing silence is shortened by 7,721 samples.
  no_pre_roll.pre_speech_chunks = 0;
  VadConfig no_minimum;
  // A single loud hop is enough to keep an utterance here: 12 + 1 + 14 = 27 hops before the cut.
  no_minimum.min_speech_chunks = 0;
  VadConfig short_silence;  // 6 x 1024 = 6144 <= 6615: nothing to cut
  short_silence.silence_chunks = 6;
  const Case cases[] = {
      {"six loud hops are too short", VadConfig{}, 6, 14, {"speech-start", "speech-discarded"}, 0},
      {"silence_chunks 0 closes at the first quiet hop",
       no_silence,
       10,
       1,
       {"speech-start", "speech-detected"},
       23 * 1024},
      {"no pre-roll", no_pre_roll, 10, 14, {"speech-start", "speech-detected"}, 24 * 1024 - 7721},
      {"min 0 never discards", no_minimum, 1, 14, {"speech-start", "speech-detected"}, 27 * 1024 - 7721},
      {"short closing silence is kept whole", short_silence, 10, 6, {"speech-start", "speech-detected"}, 28 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    VoiceDetector d(c.config, RATE, seen.outlets());
    feed(d, 20, QUIET);
    feed(d, c.loud_hops, LOUD);
    feed(d, c.quiet_hops, QUIET);
    EXPECT_EQ(seen.names(), c.events);
    // The size is tested first because the EXPECT above does not stop the test, and a wrong event
    // list could be too short to index. The clip length of a discarded case is never looked at.
    if (seen.events.size() == 2 && seen.events[1].first == "speech-detected") {
      EXPECT_EQ(clip_samples(seen.events[1].second), c.clip_samples);
    }
    if (seen.events.size() == 2 && seen.events[1].first == "speech-discarded") {
      EXPECT_EQ(seen.events[1].second, "Audio too short (likely background noise)");
    }
  }
}

TEST(VoiceDetector, SessionOutletQueuesInsteadOfEmitting) {
  Seen seen;
  // With a session open, the finished utterance is returned from push instead of being sent as a
  // speech-detected event. The start event is still emitted, and the endpoint trace has its own
  // stage name.
  seen.session = true;
  VoiceDetector d(VadConfig{}, RATE, seen.outlets());
  // Exactly fills the pre-roll, so the utterance has the same 29,143 samples as one that follows a
  // longer silence.
  feed(d, 12, QUIET);
  feed(d, 10, LOUD);
  std::vector<QueuedUtterance> queued = feed(d, 14, QUIET);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].samples.size(), 29'143u);
  EXPECT_EQ(queued[0].rate, RATE);
  EXPECT_EQ(queued[0].segment, d.current_segment());
  EXPECT_EQ(seen.names(), std::vector<std::string>{"speech-start"});
  ASSERT_NE(seen.trace("cloud_vad_endpoint"), nullptr);
  EXPECT_EQ(field(*seen.trace("cloud_vad_endpoint"), "duration_ms"), "660");
  EXPECT_EQ(seen.trace("vad_endpoint"), nullptr);
  // Normalised to the target level: RMS 0.1.
  double sum = 0;
  // Summed in double so that rounding over 29,143 terms stays far below the tolerance. Before
  // levelling, 10,240 samples of 0.02 in that length give an RMS of about 0.0119, so the gain here
  // is roughly 8.4.
  for (float x : queued[0].samples) sum += double(x) * x;
  EXPECT_NEAR(std::sqrt(sum / queued[0].samples.size()), 0.1, 1e-3);
}

TEST(VoiceDetector, SpeechLongerThanTheCapIsFlushedAndContinues) {
  Seen seen;
  VoiceDetector d(VadConfig{}, RATE, seen.outlets());
  feed(d, 12, QUIET);
  const uint64_t cap = 30 * RATE;
  // 12 pre-roll hops + n loud hops; the first n that passes the cap flushes.
  const size_t to_cap = (cap - 12 * 1024) / 1024 + 1;
  feed(d, to_cap - 1, LOUD);
  EXPECT_EQ(seen.names(), std::vector<std::string>{"speech-start"});
  const uint64_t first = d.current_segment();
  feed(d, 1, LOUD);
  ASSERT_EQ(seen.names(), (std::vector<std::string>{"speech-start", "speech-detected"}));
  // A flush happens in the middle of speech, so there is no closing silence to shorten and the
  // clip keeps its full length.
  EXPECT_EQ(clip_samples(seen.events[1].second), 12 * 1024 + to_cap * 1024);
  const auto* capped = seen.trace("vad_endpoint_cap");
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(field(*capped, "segment"), std::to_string(first));
  EXPECT_EQ(seen.trace("vad_endpoint"), nullptr);  // no duration for a flush
  EXPECT_FALSE(d.in_speech());

  // The pre-roll was used up when the first utterance began and no quiet hop has followed, so the
  // continuation has nothing to put in front. Its clip is 10 + 14 hops less 7,721, or 16,855
  // samples.
  feed(d, 1, LOUD);  // the continuation: a new utterance without pre-roll
  EXPECT_EQ(seen.names().back(), "speech-start");
  EXPECT_EQ(d.current_segment(), first + 1);
  feed(d, 9, LOUD);
  feed(d, 14, QUIET);
  EXPECT_EQ(clip_samples(seen.events.back().second), 24 * 1024 - 7721);
}

// Everything a detector gave out for one signal, segment numbers counted from
// the first one the run could use.
struct Outcome {
  std::vector<std::pair<std::string, json::Value>> events;
  std::vector<latency_debug::Fields> traces;
  std::vector<std::vector<float>> utterances;
  std::vector<std::pair<uint64_t, uint32_t>> utterance_segments_rates;
  bool in_speech = false;

  // Compares the float samples exactly, with no tolerance: feeding in blocks has to give the very
  // same values as feeding sample by sample.
  bool operator==(const Outcome&) const = default;
};

// Feeds `signal` sample by sample (`block` 0) or in blocks of `block`
// samples, the last one shorter.
Outcome run_in_blocks(const VadConfig& config, uint32_t rate, bool session, const std::vector<float>& signal,
                      size_t block) {
  Seen seen;
  seen.session = session;
  // Segment numbers come from a counter shared by all detectors, so two runs of the same signal
  // get different ones. Subtracting its value from before the run makes them comparable.
  const uint64_t base = SEGMENT_COUNTER.load();
  Outcome out;
  auto keep = [&](QueuedUtterance u) {
    out.utterances.push_back(std::move(u.samples));
    out.utterance_segments_rates.emplace_back(u.segment - base, u.rate);
  };
  VoiceDetector d(config, rate, seen.outlets());
  if (block == 0) {
    // The single-sample push can finish one utterance at most, while the block push further down
    // can return several from one call.
    for (float x : signal)
      if (auto u = d.push(x)) keep(std::move(*u));
  } else {
    for (size_t first = 0; first < signal.size(); first += block) {
      const size_t n = std::min(block, signal.size() - first);
      for (QueuedUtterance& u : d.push(std::span<const float>(signal).subspan(first, n))) keep(std::move(u));
    }
  }
  out.events = seen.events;
  out.traces = seen.traces;
  // The traces carry the segment as text, so it is parsed, made relative to base and written back.
  for (auto& fields : out.traces)
    for (auto& [name, value] : fields)
      if (name == "segment") value = std::to_string(std::stoull(value) - base);
  out.in_speech = d.in_speech();
  return out;
}

TEST(VoiceDetector, BlocksOfAnySizeGiveTheSameResultAsSampleBySample) {
  // At 8 kHz the 30 s cap is 240,000 samples, so one signal reaches every
  // road: quiet noise partly under the gate, a kept utterance, one too short
  // to keep, one cut by the cap and its continuation, and one still open at
  // the end. The stretches do not line up with hops or blocks.
  constexpr uint32_t rate = 8'000;
  std::vector<float> signal;
  uint32_t seed = 7;
  auto add = [&](size_t samples, float tone) {
    for (size_t i = 0; i < samples; ++i) {
      // A fixed seed and unsigned arithmetic that wraps give the same noise in each run. The upper
      // 24 bits are scaled to the range from -0.5 to just under 0.5, which leaves noise of at most
      // 0.002 in size.
      seed = seed * 1664525u + 1013904223u;
      const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.004f;
      signal.push_back(noise + tone * std::sin(0.3f * static_cast<float>(signal.size())));
    }
  };
  add(20'011, 0.0f);
  add(9'001, 0.05f);
  add(20'003, 0.0f);
  // 3,001 samples touch at most four hops of 1024, too few loud ones to keep, so this stretch ends
  // as a discarded utterance.
  add(3'001, 0.05f);
  add(20'017, 0.0f);
  add(250'007, 0.05f);
  add(20'009, 0.0f);
  add(30'011, 0.05f);
  // Fewer than five hops of silence against the 14 that close an utterance, so the last one is
  // still open when the signal ends.
  add(5'003, 0.0f);

  VadConfig odd_hops;  // hops that divide neither the blocks nor the read size
  odd_hops.hop_size = 301;
  odd_hops.silence_chunks = 5;
  odd_hops.min_speech_chunks = 3;
  odd_hops.pre_speech_chunks = 4;
  for (const VadConfig& config : {VadConfig{}, odd_hops}) {
    for (const bool session : {false, true}) {
      SCOPED_TRACE("hop " + std::to_string(config.hop_size) + (session ? ", session open" : ", no session"));
      const Outcome reference = run_in_blocks(config, rate, session, signal, 0);
      // The stage list is spelled out for the default hop only. It guards against a signal that no
      // longer reaches all these paths, in which case equal results would prove little.
      if (config.hop_size == 1024) {
        std::vector<std::string> stages;
        for (const auto& t : reference.traces) stages.push_back(t.at(0).second);
        const std::string endpoint = session ? "cloud_vad_endpoint" : "vad_endpoint";
        // The second start has no endpoint because a discarded utterance leaves no endpoint trace.
        // The cap keeps one stage name with or without a session, and the start after it is the
        // continuation.
        EXPECT_EQ(stages,
                  (std::vector<std::string>{"vad_speech_start", endpoint, "vad_speech_start", "vad_speech_start",
                                            "vad_endpoint_cap", "vad_speech_start", endpoint, "vad_speech_start"}));
        EXPECT_TRUE(reference.in_speech);
      }
      // Sizes just below, at and above the hop move the block edges against the hop edges in
      // different ways. The last size passes the whole signal in one call, which then has to
      // return several utterances at once.
      for (const size_t block :
           {size_t{1}, size_t{7}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{4096}, signal.size()}) {
        SCOPED_TRACE("block " + std::to_string(block));
        EXPECT_TRUE(run_in_blocks(config, rate, session, signal, block) == reference);
      }
    }
  }
}

// The detector written out plainly, sample by sample: noise_gate, the level
// summed in order, a deque for the pre-roll and normalize_audio_level on a
// copy. Session outlet only; it records what the detector would emit or hand
// out.
struct ReferenceDetector {
  VadConfig config;
  // Taken from the same detector_limits as the real detector, so this reference says nothing about
  // the clamping; that has its own test.
  DetectorLimits limits;
  std::deque<float> pre_roll;
  std::vector<float> utterance;
  bool in_speech = false;
  uint64_t silent_hops = 0;
  // Counts the loud hops of the current utterance. Pauses that do not close the utterance leave it
  // as it is, whereas silent_hops starts again at every loud hop.
  uint64_t speech_hops = 0;
  std::vector<std::string> events;
  std::vector<std::vector<float>> utterances;

  ReferenceDetector(const VadConfig& c, uint32_t rate) : config(c), limits(detector_limits(c, rate)) {}

  void hop(std::span<const float> samples) {
    std::vector<float> gated;
    // Gating comes first, so the level, the pre-roll and the utterance all use gated samples.
    for (float x : samples) gated.push_back(noise_gate(x, config.noise_gate_threshold));
    float sum = 0.0f;
    float peak = 0.0f;
    for (float y : gated) {
      sum += y * y;
      if (std::fabs(y) > peak) peak = std::fabs(y);
    }
    const float rms = std::sqrt(sum / static_cast<float>(gated.size()));
    if (rms > config.sensitivity_rms || peak > config.peak_threshold) {
      if (!in_speech) {
        in_speech = true;
        speech_hops = 0;
        // The pre-roll becomes the start of the utterance and is emptied, so it cannot appear a
        // second time in a later one.
        utterance.assign(pre_roll.begin(), pre_roll.end());
        pre_roll.clear();
        events.push_back("speech-start");
      }
      ++speech_hops;
      utterance.insert(utterance.end(), gated.begin(), gated.end());
      silent_hops = 0;
      // The cap is tested after loud hops only and must be exceeded, so a flushed utterance is
      // always longer than length_cap, by at most the hops added since the last test.
      if (utterance.size() > limits.length_cap) close("capped");
      return;
    }
    // Quiet outside speech only feeds the pre-roll, from which the oldest samples drop out once it
    // is over its limit.
    if (!in_speech) {
      pre_roll.insert(pre_roll.end(), gated.begin(), gated.end());
      while (pre_roll.size() > limits.pre_roll) pre_roll.pop_front();
      return;
    }
    ++silent_hops;
    // Quiet hops inside speech are kept as well, so a short pause stays in the utterance. The
    // surplus is removed only when the utterance closes.
    utterance.insert(utterance.end(), gated.begin(), gated.end());
    if (silent_hops < limits.silence_chunks) return;
    // Too few loud hops: the utterance is dropped with an event and no samples are recorded, so
    // the lines after this branch reset the state without calling close.
    if (speech_hops < config.min_speech_chunks) {
      events.push_back("speech-discarded");
    } else {
      const uint64_t silence = silent_hops * limits.hop_size;
      // Tested before subtracting because the values are unsigned: a silence shorter than the kept
      // part would otherwise wrap to a huge number.
      const uint64_t trailing = silence > limits.closing_silence_kept ? silence - limits.closing_silence_kept : 0;
      if (trailing < utterance.size()) utterance.resize(utterance.size() - trailing);
      close("queued");
      return;
    }
    in_speech = false;
    utterance.clear();
  }

  void close(const char* how) {
    events.push_back(how);
    // Levels a finished utterance as a whole, since the gain depends on the level of all its
    // samples. The pre-roll needs no reset here, having been emptied when speech began.
    utterances.push_back(normalize_audio_level(utterance, CLIP_TARGET_LEVEL));
    in_speech = false;
    utterance.clear();
  }
};

TEST(VoiceDetector, MatchesAPlainReferenceOnAVariedSignal) {
  // Noise at several levels around the gate threshold, digital silence, tones
  // and chirps of several strengths, sparse clicks that go past 1.0 once the
  // level is evened out, quiet and loud utterances, and one run long enough
  // for the 30 s cap at 8 kHz. Decisions and events must be exactly the
  // reference's; samples within 1e-6 relative.
  constexpr uint32_t rate = 8'000;
  std::vector<float> signal;
  uint32_t seed = 11;
  const auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  const auto add = [&](size_t samples, float noise_level, float tone, float click_every) {
    for (size_t i = 0; i < samples; ++i) {
      const float t = static_cast<float>(signal.size());
      // The factor that grows with i raises the pitch along the stretch, so its level and peaks
      // fall differently from hop to hop.
      float x = noise_level * noise() + tone * std::sin(0.0003f * t * (1.0f + 0.001f * static_cast<float>(i)));
      // Since t is a whole number, one sample in each click_every is hit. The test for 0 turns
      // clicks off and also keeps fmod from getting a zero divisor.
      if (click_every > 0 && std::fmod(t, click_every) < 1.0f) x += 0.9f * noise();
      signal.push_back(x);
    }
  };
  add(15'000, 0.004f, 0.0f, 0);
  add(4'000, 0.0f, 0.0f, 0);
  add(12'000, 0.002f, 0.03f, 0);
  add(15'000, 0.0061f, 0.0f, 0);
  add(20'000, 0.01f, 0.2f, 977.0f);
  add(15'000, 0.001f, 0.0f, 0);
  add(9'000, 0.001f, 0.015f, 0);
  add(15'000, 0.003f, 0.0f, 0);
  add(6'000, 0.02f, 0.8f, 0);
  add(15'000, 0.0f, 0.0f, 0);
  // Longer than the 240,000 samples that 30 s make at 8 kHz, so the cap has to cut this stretch.
  add(250'000, 0.005f, 0.05f, 3'001.0f);
  add(15'000, 0.002f, 0.0f, 0);

  VadConfig odd;
  odd.hop_size = 301;
  odd.silence_chunks = 5;
  odd.min_speech_chunks = 3;
  odd.pre_speech_chunks = 4;
  odd.noise_gate_threshold = 0.01f;
  VadConfig ungated;
  ungated.noise_gate_threshold = 0.0f;
  VadConfig near_levels;  // thresholds the signal's levels come close to
  near_levels.sensitivity_rms = 0.0105f;
  near_levels.peak_threshold = 0.0061f;
  for (const VadConfig& config : {VadConfig{}, odd, ungated, near_levels}) {
    SCOPED_TRACE("hop " + std::to_string(config.hop_size) + ", gate " + std::to_string(config.noise_gate_threshold) +
                 ", rms " + std::to_string(config.sensitivity_rms));
    ReferenceDetector reference(config, rate);
    Seen seen;
    // The reference knows the session outlet only, so the detector must hand its utterances out
    // instead of sending clips.
    seen.session = true;
    VoiceDetector detector(config, rate, seen.outlets());
    std::vector<std::string> events;
    std::vector<QueuedUtterance> utterances;
    const size_t hop = config.hop_size;
    // Feeds whole hops only; a shorter remainder at the end of the signal goes to neither
    // detector.
    for (size_t at = 0; at + hop <= signal.size(); at += hop) {
      const std::span<const float> samples = std::span<const float>(signal).subspan(at, hop);
      reference.hop(samples);
      // Remembers where the new events begin, so that the ones from this hop are copied before the
      // entry for a returned utterance. That gives one list in the same order as the reference's.
      const size_t before = seen.events.size();
      std::optional<QueuedUtterance> out = detector.process_hop(samples);
      for (size_t e = before; e < seen.events.size(); ++e) events.push_back(seen.events[e].first);
      if (out) {
        // The detector does not say in its return value why an utterance ended, so its length
        // decides: a flush happens only beyond length_cap.
        events.push_back(
            seen.trace("vad_endpoint_cap") && out->samples.size() > reference.limits.length_cap ? "capped" : "queued");
        utterances.push_back(std::move(*out));
      }
    }
    ASSERT_EQ(events, reference.events);
    ASSERT_EQ(utterances.size(), reference.utterances.size());
    // Guards against a signal or setting that yields hardly any utterances, where the comparison
    // would pass without testing much.
    EXPECT_GE(utterances.size(), 3u);
    for (size_t u = 0; u < utterances.size(); ++u) {
      const std::vector<float>& got = utterances[u].samples;
      const std::vector<float>& want = reference.utterances[u];
      ASSERT_EQ(got.size(), want.size()) << "utterance " << u;
      // Counts all samples outside the tolerance but prints only the first three. The condition is
      // written as a negated <=, so a NaN counts as a mismatch too, and the tiny constant allows
      // for expected values at or near zero.
      size_t off = 0;
      for (size_t i = 0; i < got.size(); ++i)
        if (!(std::fabs(got[i] - want[i]) <= 1e-6f * std::fabs(want[i]) + 1e-30f) && off++ < 3)
          ADD_FAILURE() << "utterance " << u << " sample " << i << ": " << got[i] << " vs " << want[i];
      EXPECT_EQ(off, 0u) << "utterance " << u << " of " << got.size() << " samples";
    }
  }
}

TEST(VoiceDetector, BlocksOnEitherVectorWidthMatchThePlainReference) {
  // Noise under the gate, digital silence, values near zero (subnormal, and
  // so small that the gate's ratio leaves the range of its fast arithmetic),
  // speech-like bursts, a clipped tone, a very loud stretch and one whose
  // squares overflow, fed in blocks that split hops anywhere, on the widest
  // vectors the processor has and on the narrow ones. Events and the state
  // after each block must be exactly the reference's; samples within 1e-6
  // relative.
  constexpr uint32_t rate = 8'000;
  std::vector<float> signal;
  uint32_t seed = 23;
  const auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  const auto add = [&](size_t samples, const auto& sample) {
    for (size_t i = 0; i < samples; ++i) signal.push_back(sample(static_cast<float>(i)));
  };
  const auto quiet = [&](float) { return 0.004f * noise(); };
  const auto near_zero = [&](float t) {
    // The first two values are subnormal, and both signs of zero are present. The cycles of seven
    // and five drift against each other, so the added noise meets each of these values in turn.
    const float tiny[] = {1e-40f, -3e-39f, 1e-30f, -2e-25f, 0.0f, -0.0f, 1e-20f};
    return tiny[static_cast<size_t>(t) % 7] + (static_cast<size_t>(t) % 5 == 0 ? 0.002f * noise() : 0.0f);
  };
  const auto speech = [&](float t) {
    const float syllable = 0.5f + 0.5f * std::sin(0.004f * t);
    return syllable * (0.1f * std::sin(0.05f * t) + 0.03f * std::sin(0.31f * t)) + 0.003f * noise();
  };
  // Quiet speech with clicks clipped at full scale, which the evened-out
  // level takes past 1.0.
  const auto clipped = [&](float t) {
    const size_t i = static_cast<size_t>(t);
    // Three samples of every 500 are at full scale, positive in one group and negative in the
    // next, so clipping is exercised on both sides.
    if (i % 500 < 3) return i % 1000 < 500 ? 1.0f : -1.0f;
    return 0.02f * std::sin(0.05f * t) + 0.002f * noise();
  };
  const auto very_loud = [&](float t) { return 40.0f * std::sin(0.03f * t) + noise(); };
  // The square of 3e19 is about 9e38, more than a float can hold, so the sum for that hop becomes
  // infinite. The hop must still be judged the same way by both detectors.
  const auto overflowing = [&](float t) { return static_cast<size_t>(t) == 4'777 ? 3e19f : 0.2f * noise(); };
  add(12'000, quiet);
  add(9'000, near_zero);
  add(4'000, [](float) { return 0.0f; });
  add(11'000, speech);
  add(17'000, quiet);
  add(9'000, clipped);
  add(16'000, near_zero);
  add(2'500, very_loud);  // too short to keep at the usual settings
  add(16'000, quiet);
  add(9'000, very_loud);
  add(16'000, quiet);
  add(6'000, speech);
  add(3'000, near_zero);
  add(4'000, speech);
  add(16'000, [](float) { return 0.0f; });
  add(9'000, overflowing);
  add(16'000, quiet);

  VadConfig odd;  // hops no vector width divides
  odd.hop_size = 301;
  odd.silence_chunks = 9;
  odd.min_speech_chunks = 3;
  odd.pre_speech_chunks = 5;
  odd.noise_gate_threshold = 0.01f;
  struct Blocks {
    const char* name;
    // The 1024 of the first entry is one hop for the default settings only; with hops of 301
    // samples it covers three and a part of a fourth.
    size_t fixed;  // 0: lengths from 1 to 3,000 at random
  } blocks[] = {{"one hop", 0 + 1024}, {"37 samples", 37}, {"split anywhere", 0}};
  struct Widths {
    const char* name;
    bool wide;
  } widths[] = {{"widest vectors", true}, {"narrow vectors", false}};
  for (const Widths& width : widths) {
    // Set before the detector is built, so that the whole run uses the chosen width.
    allow_wide_vectors(width.wide);
    for (const VadConfig& config : {VadConfig{}, odd}) {
      for (const Blocks& block : blocks) {
        SCOPED_TRACE(std::string(width.name) + ", hop " + std::to_string(config.hop_size) + ", blocks of " +
                     block.name);
        ReferenceDetector reference(config, rate);
        Seen seen;
        seen.session = true;
        VoiceDetector detector(config, rate, seen.outlets());
        std::vector<QueuedUtterance> utterances;
        const size_t hop = config.hop_size;
        size_t fed = 0;
        size_t referenced = 0;
        // Starts anew for each combination, so both vector widths and both settings get the same
        // sequence of random block lengths.
        uint32_t split = 99;
        while (fed < signal.size()) {
          split = split * 1664525u + 1013904223u;
          const size_t length = block.fixed ? block.fixed : 1 + (split >> 8) % 3'000;
          const size_t n = std::min(length, signal.size() - fed);
          for (QueuedUtterance& u : detector.push(std::span<const float>(signal).subspan(fed, n)))
            utterances.push_back(std::move(u));
          fed += n;
          // The reference takes whole hops only, so it catches up as far as complete hops have
          // been fed. With blocks of 37 and a hop of 1024 it stays idle through 27 blocks, 999
          // samples, and runs its first hop after the 28th.
          for (; referenced + hop <= fed; referenced += hop)
            reference.hop(std::span<const float>(signal).subspan(referenced, hop));
          ASSERT_EQ(detector.in_speech(), reference.in_speech) << "after sample " << fed;
        }
        std::vector<std::string> expected_events;
        // The reference also notes how each utterance ended, which the detector does not report as
        // an event in a session. Those notes are left out, while starts and discards stay in
        // order.
        for (const std::string& e : reference.events)
          if (e != "queued" && e != "capped") expected_events.push_back(e);
        EXPECT_EQ(seen.names(), expected_events);
        // Stops here if the counts differ, because the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(utterances.size(), reference.utterances.size());
        EXPECT_GE(utterances.size(), 5u);
        for (size_t u = 0; u < utterances.size(); ++u) {
          const std::vector<float>& got = utterances[u].samples;
          const std::vector<float>& want = reference.utterances[u];
          ASSERT_EQ(got.size(), want.size()) << "utterance " << u;
          size_t off = 0;
          for (size_t i = 0; i < got.size(); ++i)
            if (!(std::fabs(got[i] - want[i]) <= 1e-6f * std::fabs(want[i]) + 1e-30f) && off++ < 3)
              ADD_FAILURE() << "utterance " << u << " sample " << i << ": " << got[i] << " vs " << want[i];
          EXPECT_EQ(off, 0u) << "utterance " << u << " of " << got.size() << " samples";
        }
      }
    }
  }
  // The last round left the narrow setting on; this switches the wide vectors back on for what
  // runs afterwards.
  allow_wide_vectors(true);
}

TEST(VoiceDetector, SegmentIdsKeepGrowingAcrossDetectors) {
  Seen seen;
  uint64_t last = 0;
  // Each round builds a new detector, and its one loud hop opens an utterance that takes a number.
  // Numbers must not start over, or utterances of two detectors could be mixed up.
  for (int i = 0; i < 3; ++i) {
    VoiceDetector d(VadConfig{}, RATE, seen.outlets());
    feed(d, 1, LOUD);
    EXPECT_GT(d.current_segment(), last);
    last = d.current_segment();
  }
  // A direct call draws from the same counter as the detectors, so it returns the number right
  // after the last one used.
  EXPECT_EQ(next_segment_id(), last + 1);
}

TEST(VoiceDetector, UnsafeSettingsAreClamped) {
  VadConfig cfg;
  cfg.hop_size = 0;
  // Multiplied by the hop size, such a count would overflow 64 bits, so the limit has to hold
  // without relying on the plain product. The pre-roll is held to 30 s, or 1,323,000 samples.
  cfg.pre_speech_chunks = UINT64_MAX;
  cfg.silence_chunks = UINT64_MAX;
  DetectorLimits limits = detector_limits(cfg, RATE);
  EXPECT_EQ(limits.hop_size, 1u);
  EXPECT_EQ(limits.pre_roll, 30u * RATE);
  // The limit equals the number of hops in 30 s plus one. With hops of one sample that is
  // 1,323,001; with the longest hop, tested next, it is 1 + 1 = 2.
  EXPECT_EQ(limits.silence_chunks, 30u * RATE + 1);

  cfg.hop_size = UINT64_MAX;
  limits = detector_limits(cfg, RATE);
  EXPECT_EQ(limits.hop_size, 30u * RATE);
  EXPECT_EQ(limits.pre_roll, 30u * RATE);
  EXPECT_EQ(limits.silence_chunks, 2u);

  // Ordinary values pass unchanged.
  limits = detector_limits(VadConfig{}, RATE);
  EXPECT_EQ(limits.hop_size, 1024u);
  EXPECT_EQ(limits.pre_roll, 12u * 1024);
  EXPECT_EQ(limits.silence_chunks, 14u);
  // 6,615 samples are 150 ms at 44,100 Hz, the part of the closing silence that stays in a clip.
  EXPECT_EQ(limits.closing_silence_kept, 6'615u);

  // A hop of 0 runs as a hop of one sample instead of spinning.
  cfg = VadConfig{};
  cfg.hop_size = 0;
  Seen seen;
  VoiceDetector d(cfg, RATE, seen.outlets());
  // One sample already completes a hop of length one, so a single push is enough to begin speech.
  d.push(0.5f);
  EXPECT_TRUE(d.in_speech());
}

TEST(VoiceDetector, ClipDuration) {
  // 29,143 samples last 660.8 ms, and the fraction is cut off; rounding would give 661.
  EXPECT_EQ(clip_duration_ms(29'143, RATE), 660u);
  EXPECT_EQ(clip_duration_ms(0, RATE), 0u);
  EXPECT_EQ(clip_duration_ms(1, 0), UINT64_MAX);  // infinity saturates
}

}  // namespace
}  // namespace halvore::speaker

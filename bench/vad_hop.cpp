// The voice detector's cost per hop (1,024 samples, 23.2 ms of audio at
// 44.1 kHz) on a mix of quiet and speech-like hops that opens and closes an
// utterance every 56 hops, with the outlet to a transcription session (no
// encoding). Reported per hop and as a share of the hop's real-time length,
// and for the quiet hops of the cycle alone (the detector listening).
//
//   vad_hop [hops] [mode]      (mode 0-3: only that line, for profilers)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "speaker/vad.hpp"

using halvore::speaker::DetectorOutlets;
using halvore::speaker::VadConfig;
using halvore::speaker::VoiceDetector;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const size_t hops = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200'000;
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  constexpr uint32_t rate = 44'100;
  constexpr size_t hop = 1024;

  // A cycle of 26 quiet hops (low noise, partly gated) and 30 hops of a tone.
  std::vector<std::vector<float>> cycle;
  uint32_t seed = 1;
  for (int h = 0; h < 56; ++h) {
    std::vector<float> samples(hop);
    for (size_t i = 0; i < hop; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.004f;
      const float tone = h >= 26 ? 0.05f * std::sin(0.0627f * static_cast<float>(h * hop + i)) : 0.0f;
      samples[i] = noise + tone;
    }
    cycle.push_back(std::move(samples));
  }

  size_t utterances = 0;
  DetectorOutlets outlets{[](std::string_view, const halvore::json::Value&) {}, [] { return true; }, {}};
  for (int mode = 0; mode < 4; ++mode) {
    if (only >= 0 && mode != only) continue;
    VoiceDetector detector(VadConfig{}, rate, outlets);
    const auto start = Clock::now();
    for (size_t h = 0; h < hops; ++h) {
      const std::vector<float>& samples = cycle[h % cycle.size()];
      if (mode == 0) {
        if (detector.process_hop(samples)) ++utterances;
      } else if (mode == 1) {
        for (float x : samples)
          if (detector.push(x)) ++utterances;
      } else if (mode == 2) {
        utterances += detector.push(samples).size();
      } else {
        utterances += detector.push(cycle[h % 26]).size();
      }
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / hops;
    const double real_ns = 1e9 * hop / rate;
    const char* names[] = {"whole hop (gate, level, decision)", "sample by sample (with intake)",
                           "one block per hop (with intake)", "quiet hops only, one block per hop"};
    std::printf("%-34s %8.0f ns per hop  (%.4f%% of real time)\n", names[mode], ns, 100.0 * ns / real_ns);
  }
  std::printf("utterances closed: %zu over %zu hops x %d\n", utterances, hops, only >= 0 ? 1 : 4);
  return 0;
}

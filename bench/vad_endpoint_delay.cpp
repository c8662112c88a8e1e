// The delay from the end of speech in a sink to the utterance being handed to
// the transcription queue: a one-second tone is played into the null sink,
// its monitor is recorded and fed to the voice detector with default
// settings (a session open, so the utterance is queued, not encoded). Two
// figures per run:
//   - from the end of playback (paplay drains the sink before it exits) to
//     the hand-over;
//   - from the last loud sample the stream delivered to the hand-over, the
//     detector's own part (its closing silence is 14 hops = 325 ms).
//
// Needs a sound server with the named sink (PULSE_SERVER) and paplay; run it
// through bench/with_pulse.sh, which starts a private daemon.
//
//   vad_endpoint_delay [sink] [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "speaker/clip.hpp"
#include "speaker/speaker_stream.hpp"
#include "speaker/vad.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace halvore::speaker;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string write_tone() {
  std::vector<float> tone(16'000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16'000.0f);
  const std::vector<uint8_t> wav = encode_wav_s16le_16k(tone);
  std::string path = "/tmp/halvore-bench-vad-tone-" + std::to_string(getpid()) + ".wav";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  return path;
}

struct Stat {
  std::vector<double> values;
  void print(const char* what) {
    std::sort(values.begin(), values.end());
    std::printf("%-46s median %7.1f ms   min %7.1f   max %7.1f   (n=%zu)\n", what, values[values.size() / 2],
                values.front(), values.back(), values.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string sink = argc > 1 ? argv[1] : "halvore_sink_a";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string tone = write_tone();

  SpeakerStream stream = SpeakerInput(sink).stream();
  DetectorOutlets outlets{[](std::string_view, const halvore::json::Value&) {}, [] { return true; }, {}};
  VoiceDetector detector(VadConfig{}, stream.sample_rate(), outlets);

  Stat from_playback_end, from_last_loud, length, loud_length;
  for (int run = 0; run < runs; ++run) {
    // Half a second of silence into the detector first.
    for (size_t taken = 0; taken < 22'050;) {
      const Poll p = stream.next_blocking_for(std::chrono::seconds(5));
      if (p.status != PollStatus::Ready) {
        std::fprintf(stderr, "no audio from %s.monitor\n", sink.c_str());
        return 1;
      }
      detector.push(p.samples);
      taken += p.samples.size();
    }

    std::string device = "--device=" + sink;
    char* args[] = {const_cast<char*>("paplay"), device.data(), const_cast<char*>(tone.c_str()), nullptr};
    pid_t player = 0;
    if (posix_spawnp(&player, "paplay", nullptr, nullptr, args, environ) != 0) return 1;
    std::atomic<int64_t> played_ns{0};
    std::thread waiter([&] {
      waitpid(player, nullptr, 0);
      played_ns = Clock::now().time_since_epoch().count();
    });

    Clock::time_point last_loud{};
    size_t loud_samples = 0;
    for (;;) {
      const Poll p = stream.next_blocking_for(std::chrono::seconds(5));
      if (p.status != PollStatus::Ready) {
        std::fprintf(stderr, "the stream stalled\n");
        return 1;
      }
      const auto arrived = Clock::now();
      const auto loud = std::count_if(p.samples.begin(), p.samples.end(), [](float x) { return std::fabs(x) > 0.05f; });
      if (loud > 0) last_loud = arrived;
      loud_samples += static_cast<size_t>(loud);
      std::vector<QueuedUtterance> utterances = detector.push(p.samples);
      if (!utterances.empty()) {
        const auto queued = Clock::now();
        waiter.join();
        from_playback_end.values.push_back(ms(queued - Clock::time_point(Clock::duration(played_ns.load()))));
        from_last_loud.values.push_back(ms(queued - last_loud));
        length.values.push_back(1000.0 * utterances.front().samples.size() / stream.sample_rate());
        loud_length.values.push_back(1000.0 * static_cast<double>(loud_samples) / stream.sample_rate());
        break;
      }
    }
  }
  std::remove(tone.c_str());

  from_playback_end.print("end of playback to utterance queued");
  from_last_loud.print("last loud sample delivered to queued");
  length.print("utterance length (1 s tone)");
  loud_length.print("samples above 0.05 delivered (1 s tone)");
  return 0;
}

// How quickly played sound reaches the capture stream: the delay from the
// start of playback into a sink to the first non-silent sample that the
// stream of its monitor delivers, plus the delays of opening and dropping a
// stream. Median over several runs.
//
// Needs a sound server with the named sink (PULSE_SERVER) and paplay; run it
// through bench/with_pulse.sh, which starts a private daemon.
//
//   audio_first_block [sink] [runs]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "speaker/clip.hpp"
#include "speaker/speaker_stream.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using halvore::speaker::Poll;
using halvore::speaker::PollStatus;
using halvore::speaker::SpeakerInput;
using halvore::speaker::SpeakerStream;

constexpr float SILENCE = 1e-4f;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One second of a 440 Hz tone at level 0.3, as a 16 kHz WAV file.
std::string write_tone() {
  std::vector<float> tone(16'000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16'000.0f);
  const std::vector<uint8_t> wav = halvore::speaker::encode_wav_s16le_16k(tone);
  std::string path = "/tmp/halvore-bench-tone-" + std::to_string(getpid()) + ".wav";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  return path;
}

pid_t play(const std::string& sink, const std::string& wav) {
  std::string device = "--device=" + sink;
  char* argv[] = {const_cast<char*>("paplay"), device.data(), const_cast<char*>(wav.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start paplay\n");
    std::exit(1);
  }
  return pid;
}

struct Stat {
  std::vector<double> values;
  void print(const char* what) {
    std::sort(values.begin(), values.end());
    std::printf("%-42s median %7.1f ms   min %7.1f   max %7.1f   (n=%zu)\n", what, values[values.size() / 2],
                values.front(), values.back(), values.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string sink = argc > 1 ? argv[1] : "halvore_sink_a";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::string tone = write_tone();

  Stat open_stat, first_block_stat, sound_stat, drop_stat;
  for (int run = 0; run < runs; ++run) {
    const auto opening = Clock::now();
    auto stream = std::make_unique<SpeakerStream>(SpeakerInput(sink).stream());
    open_stat.values.push_back(ms(Clock::now() - opening));

    // The first block, then two blocks of silence so that playback starts
    // into a recording that is already flowing.
    for (size_t i = 0; i < 3; ++i) {
      const Poll p = stream->next_blocking_for(std::chrono::seconds(5));
      if (p.status != PollStatus::Ready) {
        std::fprintf(stderr, "no audio from %s.monitor\n", sink.c_str());
        return 1;
      }
      if (i == 0) first_block_stat.values.push_back(ms(Clock::now() - opening));
    }

    const auto playing = Clock::now();
    const pid_t player = play(sink, tone);
    for (bool heard = false; !heard;) {
      const Poll p = stream->next_blocking_for(std::chrono::seconds(5));
      if (p.status != PollStatus::Ready) {
        std::fprintf(stderr, "the tone never arrived\n");
        return 1;
      }
      heard = std::any_of(p.samples.begin(), p.samples.end(), [](float x) { return std::fabs(x) > SILENCE; });
    }
    sound_stat.values.push_back(ms(Clock::now() - playing));
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);

    const auto dropping = Clock::now();
    stream.reset();
    drop_stat.values.push_back(ms(Clock::now() - dropping));
  }
  std::remove(tone.c_str());

  open_stat.print("open (stream() returns)");
  first_block_stat.print("open to first block");
  sound_stat.print("playback start to first non-silent sample");
  drop_stat.print("drop (stop and join)");
  return 0;
}

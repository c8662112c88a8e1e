// The CPU cost of the capture path per hop of 1,024 samples, from the moment
// a read of the recording returns to the detector having taken the samples,
// next to the cost of the detector alone on the same signal.
//
// The capture path is the program's own: a `SpeakerStream` read on its
// reader thread, where `run_vad_capture` (awaiting closed utterances on an
// io_context) has the detector take each block. Two feeds:
//   - synthetic (always): a recorder that hands out a prepared signal one
//     fragment at a time, as the sound server does, at one read per
//     millisecond (about 23 times real time): the first read of a fragment
//     waits for it, the others find their data at hand. The figures do not
//     depend on a sound server;
//   - PulseAudio (when a sink is named): the monitor of the sink, in real
//     time, for the given number of seconds (silence from a null sink).
// The signal of the synthetic feed is the one of bench/vad_hop.cpp: quiet
// hops and a tone that open and close an utterance every 56 hops. No
// transcription session is open, so closed utterances are encoded as clips,
// in the detector-alone figure as well.
//
// Reported per hop: the detector alone in a loop and in the feed's rhythm
// (sleeping until each fragment is due); the consumer thread's CPU (hand-off
// and detector), the reader thread's CPU outside the reads (decoding and
// queueing the block, less the benchmark's own reading of the clock), and
// their sum against the detector alone; then the CPU of the whole process
// while it records, reads and the sound server client's work included.
//
//   capture_hop [sink] [seconds]          (bench/with_pulse.sh for a sink)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "cloud_stt/utterance.hpp"
#include "latency_debug/latency_debug.hpp"
#include "lib/events.hpp"
#include "speaker/commands/capture.hpp"
#include "speaker/linux/pulse_client.hpp"
#include "speaker/speaker_stream.hpp"
#include "speaker/vad.hpp"

namespace {

using namespace halvore::speaker;
using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE = 44'100;
constexpr size_t HOP = 1024;
constexpr size_t READS_PER_FRAGMENT = CAPTURE_FRAGMENT_BYTES / CAPTURE_READ_BYTES;

double cpu_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return 1e9 * static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec);
}

double thread_cpu_ns() { return cpu_ns(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu_ns() { return cpu_ns(CLOCK_PROCESS_CPUTIME_ID); }

// The CPU one reading of the thread's clock costs (a system call on some
// machines, a microsecond in a virtual machine): the reader's figure holds
// one per read, which is the benchmark's, not the capture path's.
double clock_read_ns() {
  constexpr int READS = 2'000;
  const double start = thread_cpu_ns();
  for (int i = 0; i < READS; ++i) thread_cpu_ns();
  return (thread_cpu_ns() - start) / (READS + 1);
}

std::vector<float> make_signal() {
  std::vector<float> samples(56 * HOP);
  uint32_t seed = 1;
  for (size_t h = 0; h < 56; ++h) {
    for (size_t i = 0; i < HOP; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.004f;
      const float tone = h >= 26 ? 0.05f * std::sin(0.0627f * static_cast<float>(h * HOP + i)) : 0.0f;
      samples[h * HOP + i] = noise + tone;
    }
  }
  return samples;
}

// What the reader thread spends between reads, summed by the recorder
// itself: the CPU from the return of one read to the start of the next.
struct ReaderCost {
  double between_reads_ns = 0;
  size_t reads = 0;
  // The whole process's CPU from the end of the first read to the start of
  // the failing one, over `process_reads` reads.
  double process_first_ns = 0;
  double process_last_ns = 0;
  size_t process_reads = 0;
};

// Hands out `reads` blocks (from `signal`, or from the wrapped recording),
// then fails the way a broken recording does, which ends the stream.
class MeasuredRecorder final : public AudioRecorder {
 public:
  MeasuredRecorder(std::shared_ptr<ReaderCost> cost, size_t reads, const std::vector<float>* signal,
                   std::unique_ptr<AudioRecorder> real)
      : cost_(std::move(cost)), reads_(reads), signal_(signal), real_(std::move(real)) {}

  void read(std::span<uint8_t> buffer) override {
    const double entered = thread_cpu_ns();
    if (cost_->reads > 0) cost_->between_reads_ns += entered - left_;
    if (cost_->reads == reads_) {
      cost_->process_last_ns = process_cpu_ns();
      cost_->process_reads = reads_ - 1;
      throw std::runtime_error("end of the benchmark");
    }
    if (real_) {
      real_->read(buffer);
    } else {
      if (cost_->reads == 0) start_ = Clock::now();
      if (cost_->reads % READS_PER_FRAGMENT == 0)
        std::this_thread::sleep_until(start_ + std::chrono::milliseconds(cost_->reads));
      const size_t count = buffer.size() / sizeof(float);
      const size_t first = (cost_->reads * count) % signal_->size();
      std::memcpy(buffer.data(), signal_->data() + first, count * sizeof(float));
    }
    ++cost_->reads;
    if (cost_->reads == 1) cost_->process_first_ns = process_cpu_ns();
    left_ = thread_cpu_ns();
  }

 private:
  std::shared_ptr<ReaderCost> cost_;
  size_t reads_;
  const std::vector<float>* signal_;
  std::unique_ptr<AudioRecorder> real_;
  Clock::time_point start_;
  double left_ = 0;
};

DetectorOutlets capture_outlets(halvore::EventBus& bus) {
  return {[&bus](std::string_view event, const halvore::json::Value& payload) { bus.emit(event, payload); },
          [] { return halvore::cloud_stt::session_open_now(); },
          [](const halvore::latency_debug::Fields& fields) { halvore::latency_debug::log(fields); }};
}

double detector_alone_ns(const std::vector<float>& signal, size_t hops) {
  halvore::EventBus bus;
  VoiceDetector detector(VadConfig{}, RATE, capture_outlets(bus));
  const double start = thread_cpu_ns();
  for (size_t h = 0; h < hops; ++h) {
    const size_t first = (h * HOP) % signal.size();
    detector.process_hop(std::span<const float>(signal).subspan(first, HOP));
  }
  return (thread_cpu_ns() - start) / static_cast<double>(hops);
}

// The detector alone in the feed's rhythm: the thread sleeps until the next
// fragment is due, then the detector takes the fragment's hops. Only the
// detector's CPU is counted (less one reading of the clock per fragment):
// what a thread that runs in short bursts pays for caches and predictors
// that others have used meanwhile.
double detector_alone_in_rhythm_ns(const std::vector<float>& signal, size_t hops) {
  halvore::EventBus bus;
  VoiceDetector detector(VadConfig{}, RATE, capture_outlets(bus));
  const size_t hops_per_fragment = std::max<size_t>(READS_PER_FRAGMENT * CAPTURE_READ_SAMPLES / HOP, 1);
  const double clock_read = clock_read_ns();
  const Clock::time_point start = Clock::now();
  double spent = 0;
  for (size_t h = 0; h < hops; h += hops_per_fragment) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(h + hops_per_fragment));
    const double before = thread_cpu_ns();
    for (size_t k = h; k < h + hops_per_fragment; ++k) {
      const size_t first = (k * HOP) % signal.size();
      detector.process_hop(std::span<const float>(signal).subspan(first, HOP));
    }
    spent += thread_cpu_ns() - before - clock_read;
  }
  return spent / static_cast<double>(hops);
}

struct PathCost {
  double consumer_ns = 0;  // per hop
  double reader_ns = 0;    // per hop
  double process_ns = 0;   // per hop
  size_t hops = 0;
};

PathCost capture_path(std::optional<std::string> device, RecorderOpener open, const std::shared_ptr<ReaderCost>& cost) {
  halvore::EventBus bus;
  SpeakerStream stream = SpeakerInput(std::move(device)).stream(std::move(open));
  asio::io_context io;
  asio::co_spawn(io, run_vad_capture(bus, stream, VadConfig{}, stream.sample_rate()), asio::detached);
  const double start = thread_cpu_ns();
  io.run();
  const double consumer = thread_cpu_ns() - start;
  const double hops = static_cast<double>(cost->reads) * CAPTURE_READ_SAMPLES / HOP;
  const double clock_read = clock_read_ns();
  const double reader = cost->between_reads_ns - clock_read * static_cast<double>(cost->reads);
  // The benchmark reads the thread's clock twice per read.
  const double process_hops = static_cast<double>(cost->process_reads) * CAPTURE_READ_SAMPLES / HOP;
  const double process =
      cost->process_last_ns - cost->process_first_ns - 2 * clock_read * static_cast<double>(cost->process_reads);
  return {consumer / hops, reader / hops, process / process_hops, cost->reads * CAPTURE_READ_SAMPLES / HOP};
}

void report(const char* feed, const PathCost& path, double alone, double in_rhythm = 0) {
  const double total = path.consumer_ns + path.reader_ns;
  std::printf("%s (%zu hops)\n", feed, path.hops);
  std::printf("  consumer thread (hand-off + detector) %9.2f us per hop\n", path.consumer_ns / 1000);
  std::printf("  reader thread outside the reads       %9.2f us per hop\n", path.reader_ns / 1000);
  std::printf("  capture path                          %9.2f us per hop = %.2fx the detector alone\n", total / 1000,
              total / alone);
  if (in_rhythm > 0) {
    std::printf("                                                         = %.2fx the detector in the feed's rhythm\n",
                total / in_rhythm);
  }
  std::printf("  whole process while recording         %9.2f us per hop (all threads, reads included)\n",
              path.process_ns / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const char* sink = argc > 1 ? argv[1] : nullptr;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::vector<float> signal = make_signal();
  constexpr size_t SYNTHETIC_READS = 20'000;  // 20 s at one read per millisecond
  const size_t hops = SYNTHETIC_READS * CAPTURE_READ_SAMPLES / HOP;
  detector_alone_ns(signal, hops);  // warm-up
  const double alone = detector_alone_ns(signal, hops);
  std::printf("detector alone (same signal and outlets)  %9.2f us per hop\n", alone / 1000);
  std::printf("one reading of the thread's clock         %9.2f us (left out of the reader's figure)\n",
              clock_read_ns() / 1000);
  const double in_rhythm = detector_alone_in_rhythm_ns(signal, 5'000);
  std::printf("detector alone in the feed's rhythm       %9.2f us per hop (sleeping until each fragment)\n",
              in_rhythm / 1000);

  auto cost = std::make_shared<ReaderCost>();
  const PathCost synthetic = capture_path(
      std::nullopt,
      [&](const std::string&) -> std::unique_ptr<AudioRecorder> {
        return std::make_unique<MeasuredRecorder>(cost, SYNTHETIC_READS, &signal, nullptr);
      },
      cost);
  report("synthetic feed, 1 read per ms, a fragment at a time", synthetic, alone, in_rhythm);

  if (sink) {
    const size_t reads = static_cast<size_t>(seconds) * RATE / CAPTURE_READ_SAMPLES;
    auto pulse_cost = std::make_shared<ReaderCost>();
    const PathCost pulse = capture_path(
        std::string(sink),
        [&](const std::string& source) -> std::unique_ptr<AudioRecorder> {
          return std::make_unique<MeasuredRecorder>(pulse_cost, reads, nullptr, pulse::open_recorder(source));
        },
        pulse_cost);
    // Silence from a null sink: the detector alone on silence for reference.
    const std::vector<float> silence(HOP, 0.0f);
    const double alone_silent = detector_alone_ns(silence, hops);
    std::printf("detector alone on silence                 %9.2f us per hop\n", alone_silent / 1000);
    report((std::string("PulseAudio, monitor of ") + sink + ", real time").c_str(), pulse, alone_silent);
  }
  return 0;
}

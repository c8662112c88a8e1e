// Continuous recording driven by a scripted sample source and a fake clock.

#include "speaker/continuous.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base64.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "lib/tasks.hpp"

namespace halvore::speaker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t RATE = 8'000;

// Samples are delivered in blocks of `block` (the last one shorter), and each
// block moves the fake clock on by `per_sample` for each of its samples.
// After `samples` samples the source ends, or stalls (Pending after a real
// 1 ms wait) when `stall` is set. `on_sample(i)` runs before the block with
// sample i (1-based) is handed out.
struct Script {
  uint64_t samples = 0;
  bool stall = false;
  Clock::duration per_sample = 0ms;
  std::function<void(uint64_t)> on_sample = {};
  uint64_t block = 1;
};

class Continuous : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"continuous-recording-start", "recording-progress", "speech-detected",
                             "audio-encoding-error", "continuous-recording-stopped"}) {
      bus.listen(name, [this, name](const json::Value& p) {
        std::lock_guard lock(mutex);
        events.emplace_back(name, p);
      });
    }
  }

  ContinuousDeps deps(const Script& script) {
    auto state = std::make_shared<std::pair<uint64_t, Clock::time_point>>(0, Clock::time_point{});
    ContinuousDeps d;
    d.events = &bus;
    d.now = [state] { return state->second; };
    d.next_block = [state, script](Clock::duration) -> asio::awaitable<Poll> { return next(state, script); };
    return d;
  }

  static asio::awaitable<Poll> next(std::shared_ptr<std::pair<uint64_t, Clock::time_point>> state, Script script) {
    if (state->first >= script.samples) {
      if (!script.stall) co_return Poll{PollStatus::Ended};
      auto pause = sleep_for(1ms);
      co_await std::move(pause);
      co_return Poll{PollStatus::Pending};
    }
    const uint64_t count = std::min(script.block, script.samples - state->first);
    for (uint64_t i = 0; i < count; ++i) {
      ++state->first;
      if (script.on_sample) script.on_sample(state->first);
      state->second += script.per_sample;
    }
    co_return Poll{PollStatus::Ready, std::vector<float>(count, 0.05f)};
  }

  void record(const Script& script, uint64_t max_secs) {
    VadConfig cfg;
    cfg.enabled = false;
    cfg.max_recording_duration_secs = max_secs;
    auto run = run_continuous_capture(deps(script), cfg, RATE);
    asio::co_spawn(runtime.io(), std::move(run), asio::use_future).get();
  }

  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  json::Value payload(const std::string& name) {
    std::lock_guard lock(mutex);
    for (const auto& e : events)
      if (e.first == name) return e.second;
    return "<none>";
  }
  size_t clip_samples() {
    std::vector<uint8_t> wav = base64::decode(payload("speech-detected").get<std::string>());
    return (wav.size() - 44) / 2;
  }

  EventBus bus;
  Runtime runtime{2};
  std::mutex mutex;
  std::vector<std::pair<std::string, json::Value>> events;
};

TEST_F(Continuous, SampleLimitEndsRightAfterItsProgress) {
  // 0.1 ms of clock per sample: progress reports wall-clock seconds (0 at the
  // 8,000th sample, 1 at the 16,000th), not seconds of audio; the sample
  // limit of 2 s is reached before the time limit.
  record({.samples = 100'000, .per_sample = 100us}, 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"continuous-recording-start", "recording-progress", "recording-progress",
                                               "speech-detected", "continuous-recording-stopped"}));
  EXPECT_EQ(payload("continuous-recording-start"), 2);
  EXPECT_EQ(events[1].second, 0);
  EXPECT_EQ(events[2].second, 1);
  EXPECT_EQ(clip_samples(), 2 * RATE);
}

TEST_F(Continuous, Limits) {
  struct Case {
    const char* name;
    Script script;
    uint64_t max_secs;
    size_t clip;
  } cases[] = {
      {"max 0 keeps the first sample", {.samples = 10}, 0, 1},
      {"the time limit is tested per sample", {.samples = 100, .per_sample = 1s}, 2, 2},
      {"a stream end delivers what was recorded", {.samples = 300}, 180, 300},
      // Neither a reservation of the whole duration nor an overflowing limit.
      {"an unbounded duration", {.samples = 300, .per_sample = 1s}, UINT64_MAX, 300},
      {"the sample limit cuts inside a block", {.samples = 100'000, .block = 1'024}, 2, 2 * RATE},
      {"the time limit is tested per block", {.samples = 100, .per_sample = 1s, .block = 7}, 2, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    record(c.script, c.max_secs);
    EXPECT_EQ(names().back(), "continuous-recording-stopped");
    EXPECT_EQ(clip_samples(), c.clip);
  }
}

TEST_F(Continuous, ManualStopExcludesTheSampleAfterIt) {
  // With blocks, the whole block that arrives after the stop is left out.
  for (const uint64_t block : {1, 7}) {
    events.clear();
    Script script{.samples = 1000, .block = block};
    script.on_sample = [this](uint64_t i) {
      if (i == 51) bus.emit("manual-stop-continuous", nullptr);
    };
    record(script, 180);
    EXPECT_EQ(clip_samples(), block == 1 ? 50u : 49u) << block;
    EXPECT_EQ(names().back(), "continuous-recording-stopped");
  }
}

TEST_F(Continuous, StalledStreamRunsUntilStoppedAndReportsNothingRecorded) {
  Script script{.samples = 0, .stall = true};
  VadConfig cfg;
  cfg.enabled = false;
  cfg.max_recording_duration_secs = 0;  // the time limit is only tested with a sample
  auto run = run_continuous_capture(deps(script), cfg, RATE);
  auto done = asio::co_spawn(runtime.io(), std::move(run), asio::use_future);
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  bus.emit("manual-stop-continuous", nullptr);
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(names(), (std::vector<std::string>{"continuous-recording-start", "audio-encoding-error",
                                               "continuous-recording-stopped"}));
  EXPECT_EQ(payload("audio-encoding-error"), "No audio recorded");
}

TEST_F(Continuous, AbortDeliversNothing) {
  VadConfig cfg;
  cfg.enabled = false;
  ContinuousDeps d = deps({.samples = 10, .stall = true});
  TaskHandle task = spawn_task(runtime, [d, cfg](TaskHandle) { return run_continuous_capture(d, cfg, RATE); });
  std::this_thread::sleep_for(50ms);
  task.abort();
  for (int i = 0; i < 200 && !task.finished(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(task.finished());
  EXPECT_EQ(names(), std::vector<std::string>{"continuous-recording-start"});
}

}  // namespace
}  // namespace halvore::speaker

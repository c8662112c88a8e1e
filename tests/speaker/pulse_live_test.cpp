// Capture and device lists against a real sound server. The PulseLive cases
// need the private PulseAudio daemon that pulse_live.sh starts (two null
// sinks, the second one default, and a null source); without it they are
// skipped. The PulseNoServer cases point the client at a socket that does not
// exist and run everywhere.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "lib/dispatcher.hpp"
#include "speaker/commands/commands.hpp"
#include "speaker/devices.hpp"
#include "speaker/log_capture.hpp"
#include "speaker/speaker_stream.hpp"

extern char** environ;

namespace halvore::speaker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float SILENCE = 1e-4f;

bool live_server() {
  const char* flag = std::getenv("HALVORE_TEST_PULSE");
  return flag != nullptr && std::string_view(flag) == "1";
}

#define REQUIRE_LIVE_SERVER() \
  if (!live_server()) GTEST_SKIP() << "needs the private sound server of pulse_live.sh"

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

json::Value call_sync(const char* name) {
  CommandTable table;
  register_speaker_commands(table);
  const Command* command = table.find(name);
  EXPECT_NE(command, nullptr) << name;
  CallContext context;
  return command->sync(context, Args({}));
}

// Plays a WAV file into `sink` with paplay; returns the child's pid.
pid_t play(const std::string& sink, const std::string& wav) {
  std::string device = "--device=" + sink;
  char* argv[] = {const_cast<char*>("paplay"), device.data(), const_cast<char*>(wav.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawnp(&pid, "paplay", nullptr, nullptr, argv, environ), 0);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Live server --------------------------------------------------------------

TEST(PulseLive, SpeechPlayedIntoASinkIsReadFromItsMonitor) {
  REQUIRE_LIVE_SERVER();
  const char* wav = std::getenv("HALVORE_TEST_SPEECH_WAV");
  ASSERT_NE(wav, nullptr);

  struct Case {
    std::optional<std::string> device_id;  // as the front end sends it
    std::string sink;                      // where the speech is played
  };
  const Case cases[] = {
      {"halvore_sink_a", "halvore_sink_a"},
      {std::nullopt, "halvore_sink_b"},  // the default sink's monitor
      {"default", "halvore_sink_b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_id.value_or("<none>"));
    SpeakerStream stream = SpeakerInput(c.device_id).stream();
    ASSERT_EQ(stream.sample_rate(), 44'100u);

    // The recording runs: a first block of silence arrives.
    {
      const Poll p = stream.next_blocking_for(3s);
      ASSERT_EQ(p.status, PollStatus::Ready);
      ASSERT_EQ(p.samples, std::vector<float>(CAPTURE_READ_SAMPLES, 0.0f));
    }

    // The clock starts once the player runs: starting a process on a busy
    // machine is not part of the capture's delay.
    const pid_t player = play(c.sink, wav);
    const auto started = Clock::now();
    std::optional<Clock::duration> first_sound;
    std::vector<float> sound;  // from the first non-silent sample on
    // Collect until the speech has ended: half a second of silence after it.
    size_t quiet_run = 0;
    while (Clock::now() - started < 15s && quiet_run <= CAPTURE_SAMPLE_RATE / 2) {
      const Poll p = stream.next_blocking_for(3s);
      ASSERT_EQ(p.status, PollStatus::Ready) << "the recording stalled";
      for (float sample : p.samples) {
        const bool loud = std::fabs(sample) > SILENCE;
        if (!first_sound) {
          if (!loud) continue;
          first_sound = Clock::now() - started;
        }
        sound.push_back(sample);
        quiet_run = loud ? 0 : quiet_run + 1;
        if (quiet_run > CAPTURE_SAMPLE_RATE / 2) break;
      }
    }
    EXPECT_EQ(wait_exit(player), 0);
    ASSERT_TRUE(first_sound.has_value()) << "no sound reached the monitor";
    EXPECT_LT(*first_sound, 1s) << "first sound after "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(*first_sound).count() << " ms";

    sound.resize(sound.size() - quiet_run);
    ASSERT_GT(sound.size(), CAPTURE_SAMPLE_RATE) << "the sentence lasts more than a second";
    double sum = 0;
    for (float s : sound) sum += double(s) * s;
    const double rms = std::sqrt(sum / static_cast<double>(sound.size()));
    EXPECT_GT(rms, 0.02);
    EXPECT_LT(rms, 0.3);
  }
}

TEST(PulseLive, DeviceListsMarkDefaultsAndLeaveOutMonitors) {
  REQUIRE_LIVE_SERVER();
  EXPECT_EQ(get_output_devices(), (std::vector<AudioDevice>{
                                      {"halvore_sink_a", "Speakers", false},
                                      {"halvore_sink_b", "Headphones", true},
                                  }));
  EXPECT_EQ(get_input_devices(), (std::vector<AudioDevice>{{"halvore_mic", "Microphone", true}}));

  // The commands answer arrays of objects with the keys in declared order.
  EXPECT_EQ(json::dump(call_sync("get_output_devices")),
            R"([{"id":"halvore_sink_a","name":"Speakers","is_default":false},)"
            R"({"id":"halvore_sink_b","name":"Headphones","is_default":true}])");
  EXPECT_EQ(json::dump(call_sync("get_input_devices")),
            R"([{"id":"halvore_mic","name":"Microphone","is_default":true}])");
}

TEST(PulseLive, SampleRateCommandLeavesNoThreadBehind) {
  REQUIRE_LIVE_SERVER();
  const size_t before = thread_count();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call_sync("get_audio_sample_rate"), 44'100);
  EXPECT_LE(thread_count(), before);  // threads of earlier tests may still be ending
}

// ---- No server ------------------------------------------------------------

class PulseNoServer : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    setenv("PULSE_SERVER", "unix:/nonexistent/halvore-test/native", 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("PULSE_SERVER", saved_->c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(PulseNoServer, CaptureEndsAtOnceWithTheCaptureRate) {
  testing::internal::CaptureStderr();
  SpeakerStream stream = SpeakerInput(std::nullopt).stream();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Audio initialization failed: Failed to create PulseAudio simple connection: Connection refused\n");
  EXPECT_EQ(stream.sample_rate(), 44'100u);
  EXPECT_EQ(stream.poll([] {}).status, PollStatus::Ended);

  testing::internal::CaptureStderr();
  EXPECT_EQ(call_sync("get_audio_sample_rate"), 44'100);
  testing::internal::GetCapturedStderr();
}

TEST_F(PulseNoServer, DeviceListsFailWithTheirTexts) {
  testing_support::LogCapture log;
  const std::pair<const char*, const char*> cases[] = {
      {"get_input_devices", "Failed to get input devices: Failed to connect to PulseAudio"},
      {"get_output_devices", "Failed to get output devices: Failed to connect to PulseAudio"},
  };
  for (const auto& [command, text] : cases) {
    try {
      call_sync(command);
      ADD_FAILURE() << command << " succeeded";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
  const auto lines = log.lines();
  for (const auto& [command, text] : cases)
    EXPECT_EQ(testing_support::LogCapture::count(lines, "halvore_lib::speaker::linux", "ERROR", text), 1u) << command;
}

}  // namespace
}  // namespace halvore::speaker

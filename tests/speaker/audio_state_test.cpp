// The capture commands through the command table, with a fake sound server:
// the settings record, validation texts, the stop and restart sequences, the
// task slot and the poisoned-lock texts.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/app.hpp"
#include "speaker/audio_state.hpp"
#include "speaker/commands/capture.hpp"

namespace halvore::speaker {
namespace {

using namespace std::chrono_literals;

// Compared character for character with dumped JSON, so key order and number spelling matter here.
// The failing-body test also parses this text, so its 180 reappears there as an event payload.
constexpr const char* DEFAULTS =
    R"({"enabled":true,"hop_size":1024,"sensitivity_rms":0.012,"peak_threshold":0.035,"silence_chunks":14,)"
    R"("min_speech_chunks":7,"pre_speech_chunks":12,"noise_gate_threshold":0.003,"max_recording_duration_secs":180})";

// A sound server that delivers silence at about the real pace and counts its
// open recordings.
struct FakeServer {
  // Counts the Recorder objects alive now, while opened counts successful opens and never goes
  // down. Both are atomic because recordings are made and destroyed away from the test thread.
  std::atomic<int> open{0};
  std::atomic<int> opened{0};
  // A plain bool is enough because the one test that clears it does so before its first start;
  // down is atomic because it changes while a recording is being read.
  bool reachable = true;
  std::atomic<bool> down{false};  // reads fail and opens are refused meanwhile
  // While held, an open waits until the test lets it go.
  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  // Read and written only under hold_mutex. held_opens rises just before the wait, so a test can
  // tell that an open has really got stuck.
  bool held = false;
  std::atomic<int> held_opens{0};

  // Ties the open count to object lifetime: a recording counts as closed only once its owner
  // destroys the Recorder, which makes a leaked one visible as a count that stays above zero.
  struct Recorder : AudioRecorder {
    explicit Recorder(FakeServer& s) : server(s) { ++server.open; }
    ~Recorder() override { --server.open; }
    void read(std::span<uint8_t> buffer) override {
      // Paces the reader; without the sleep a capture loop would spin on instant silence. The down
      // flag is checked after it, so a read already under way fails too when the flag is set in
      // time.
      std::this_thread::sleep_for(20ms);
      if (server.down) throw RecorderError("Connection terminated");
      std::fill(buffer.begin(), buffer.end(), 0);
    }
    FakeServer& server;
  };

  // The returned function keeps a pointer to this server and ignores the device id, so the server
  // must outlive every use of the opener.
  RecorderOpener opener() {
    return [this](const std::string&) -> std::unique_ptr<AudioRecorder> {
      {
        std::unique_lock lock(hold_mutex);
        if (held) {
          ++held_opens;
          // The wait releases hold_mutex, so hold() can still get in, and the predicate guards
          // against spurious wakeups.
          hold_cv.wait(lock, [&] { return !held; });
        }
      }
      // Checked after the hold, so an open that was held up is judged by the server's state at
      // release, not by its state when the open began.
      if (!reachable || down) throw RecorderError("Connection refused");
      ++opened;
      return std::make_unique<Recorder>(*this);
    };
  }
  void hold(bool value) {
    std::lock_guard lock(hold_mutex);
    held = value;
    hold_cv.notify_all();
  }
};

class CaptureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_capture_commands(app.commands(), app, state, server.opener());
    // Only these five events reach the events vector. Others, such as
    // continuous-recording-stopped, need a listener of their own in the test that cares about
    // them.
    for (const char* name : {"capture-started", "capture-stopped", "continuous-recording-start", "capture-interrupted",
                             "capture-resumed"}) {
      // The name pointer is captured by value and points at a string literal, so it stays valid
      // after the loop. Entries have the form name|payload, for example capture-started|44100.
      app.events().listen(name, [this, name](const json::Value& payload) {
        std::lock_guard lock(mutex);
        events.push_back(std::string(name) + "|" + json::dump(payload));
      });
    }
  }
  void TearDown() override {
    // The order matters: a held open is released first so that nothing stays blocked in the fake
    // server, then the capture is stopped through a command, which still needs the running
    // runtime, and only then does the runtime stop.
    server.hold(false);
    call("stop_system_audio_capture");
    app.runtime().stop();
  }

  // Runs a command as a coroutine on the app's runtime and blocks until it finishes. Exceptions
  // from reading the arguments and from the command itself, which the future rethrows, both become
  // a failed Answer carrying the exception's text.
  Answer call(const std::string& name, json::Value args = json::Value::object()) {
    const Command* command = app.commands().find(name);
    if (command == nullptr) return Answer::failure("Command " + name + " not found");
    Invocation inv{name, std::move(args), false, {&app, "main", {}}, {}};
    try {
      Args read = read_args(*command, inv);
      auto task = command->async(inv.context, std::move(read));
      return Answer::success(asio::co_spawn(app.runtime().io(), std::move(task), asio::use_future).get());
    } catch (const std::exception& e) {
      return Answer::failure(e.what());
    }
  }
  // Success gives an empty string, which lets a test table mark an accepted case with an empty
  // expected error.
  std::string error_of(const std::string& name, json::Value args = json::Value::object()) {
    Answer a = call(name, std::move(args));
    return a.ok ? "" : a.error;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Takes the same lock the commands use, and holds it only for the check.
  bool slot_filled() {
    auto slot = state.task.lock();
    return slot->has_value();
  }
  // Polls up to 200 times, 10 ms apart, so about two seconds, then checks once more. The condition
  // is evaluated repeatedly and must therefore have no side effects.
  template <class F>
  bool eventually(F f) {
    for (int i = 0; i < 200; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return f();
  }

  // Declared first and so destroyed last. Its listeners refer to mutex and events, which go away
  // earlier, so the runtime has to be stopped in TearDown before the members are destroyed.
  App app;
  AudioState state;
  FakeServer server;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(CaptureCommands, VadConfigIsWrittenAndReadExactly) {
  EXPECT_EQ(json::dump(call("get_vad_config").value), DEFAULTS);

  // The rows give the record both as a positional array and as an object with keys. A limit of
  // 3600 passes and 3601 fails; with -0.01 and 3601 together the sensitivity text wins, so that
  // check comes first. The extra key x is accepted, but a tenth array element is not.
  struct Case {
    const char* config;
    const char* error;  // "" when accepted
  } cases[] = {
      {"[false,512,0.5,0.25,3,2,1,0,3600]", ""},
      {R"({"enabled":true,"hop_size":256,"sensitivity_rms":0,"peak_threshold":1,"silence_chunks":1,)"
       R"("min_speech_chunks":1,"pre_speech_chunks":1,"noise_gate_threshold":0.5,"max_recording_duration_secs":0,"x":1})",
       ""},
      {"[true,1024,1.0,0.035,14,7,12,0.003,180]", ""},
      {"[true,1024,0.012,0.035,14,7,12,0.003]",
       "invalid args `config` for command `update_vad_config`: invalid length 8, expected struct VadConfig with 9 "
       "elements"},
      {"[true,1024,0.012,0.035,14,7,12,0.003,180,1]",
       "invalid args `config` for command `update_vad_config`: invalid length 10, expected fewer elements in array"},
      {R"({"enabled":true,"sensitivity_rms":0.012,"peak_threshold":0.035,"silence_chunks":14,"min_speech_chunks":7,)"
       R"("pre_speech_chunks":12,"noise_gate_threshold":0.003,"max_recording_duration_secs":180})",
       "invalid args `config` for command `update_vad_config`: missing field `hop_size`"},
      {"[true,1.5,0.012,0.035,14,7,12,0.003,180]",
       "invalid args `config` for command `update_vad_config`: invalid type: floating point `1.5`, expected u64"},
      {"[true,-1,0.012,0.035,14,7,12,0.003,180]",
       "invalid args `config` for command `update_vad_config`: invalid value: integer `-1`, expected u64"},
      {"\"loud\"",
       "invalid args `config` for command `update_vad_config`: invalid type: string \"loud\", expected "
       "struct VadConfig"},
      {"[true,1024,1.01,0.035,14,7,12,0.003,180]", "Invalid sensitivity_rms: must be 0.0-1.0"},
      {"[true,1024,-0.01,0.035,14,7,12,0.003,3601]", "Invalid sensitivity_rms: must be 0.0-1.0"},
      {"[true,1024,0.5,0.035,14,7,12,0.003,3601]", "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)"},
  };
  // Holds the last accepted record. A refused update must leave the stored settings untouched, so
  // the read after each refusal still has to match it.
  std::string last = DEFAULTS;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    json::Value config = json::parse(c.config);
    EXPECT_EQ(error_of("update_vad_config", {{"config", config}}), c.error);
    // The case is passed through VadConfig and written back, because the command answers with the
    // record's own written form, not with the text that was sent.
    if (std::string(c.error).empty()) last = json::dump(json::write(json::read<VadConfig>(config)));
    EXPECT_EQ(json::dump(call("get_vad_config").value), last);
  }
}

TEST_F(CaptureCommands, StartRestartAndStop) {
  EXPECT_EQ(call("get_capture_status").value, false);
  ASSERT_TRUE(call("start_system_audio_capture").ok);
  // Checked without polling: the event has to be sent before the start command answers.
  EXPECT_EQ(seen(), std::vector<std::string>{"capture-started|44100"});
  EXPECT_EQ(call("get_capture_status").value, true);
  EXPECT_TRUE(slot_filled());

  // A start given a record that the update would refuse uses it unchanged.
  json::Value odd = json::parse("[false,1024,2.0,0.035,14,7,12,0.003,7200]");
  // Here enabled is false, which selects continuous recording, while 2.0 and 7200 both exceed what
  // update_vad_config allows.
  ASSERT_TRUE(call("start_system_audio_capture", {{"vadConfig", odd}, {"deviceId", nullptr}}).ok);
  EXPECT_TRUE(eventually([&] { return seen().size() == 4; }));  // the task's own first event
  // The second start finds a capture in place, so it stops that one before announcing its own. The
  // payload 7200 is the record's max_recording_duration_secs.
  EXPECT_EQ(seen(), (std::vector<std::string>{"capture-started|44100", "capture-stopped|null", "capture-started|44100",
                                              "continuous-recording-start|7200"}));
  EXPECT_EQ(json::dump(call("get_vad_config").value), json::dump(json::write(json::read<VadConfig>(odd))));
  EXPECT_TRUE(eventually([&] { return server.open == 1; }));

  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("stop_system_audio_capture").ok);
  // The stop sequence includes a pause of at least half a second, and the same lower bound is
  // expected below when nothing is running.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_EQ(seen().back(), "capture-stopped|null");
  EXPECT_EQ(call("get_capture_status").value, false);
  EXPECT_FALSE(slot_filled());
  EXPECT_TRUE(eventually([&] { return server.open == 0; }));

  // A stop without a capture still waits and reports.
  before = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("stop_system_audio_capture").ok);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_EQ(seen().back(), "capture-stopped|null");
}

TEST_F(CaptureCommands, OverlappingCommandsNeverLeaveTwoTasks) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::future<Answer>> calls;
    for (const char* name : {"start_system_audio_capture", "start_system_audio_capture", "stop_system_audio_capture",
                             "start_system_audio_capture"}) {
      // The async policy gives each blocking call its own thread, so the four commands can truly
      // overlap. State is not reset between rounds, so later rounds start from whatever the
      // previous one left.
      calls.push_back(std::async(std::launch::async, [this, name] { return call(name); }));
    }
    // Collecting every answer first means no command is still running when the slot and the
    // recording count are compared.
    for (auto& c : calls) EXPECT_TRUE(c.get().ok);
    // Whatever order they ran in, at most one recording is open and the slot
    // holds the task exactly when one is.
    EXPECT_TRUE(eventually([&] { return server.open == (slot_filled() ? 1 : 0); }));
    EXPECT_LE(server.open.load(), 1);
  }
}

TEST_F(CaptureCommands, WithoutASoundServerTheTaskEndsAndEmptiesTheSlot) {
  server.reachable = false;
  ASSERT_TRUE(call("start_system_audio_capture").ok);
  EXPECT_EQ(seen(), std::vector<std::string>{"capture-started|44100"});
  EXPECT_TRUE(eventually([&] { return !slot_filled(); }));
  // The status follows the capturing flag, not the slot: a task that ends by itself empties the
  // slot but leaves the flag true until a stop clears it.
  EXPECT_EQ(call("get_capture_status").value, true);
  // From the state "ended by itself" a start needs no stop sequence.
  ASSERT_TRUE(call("start_system_audio_capture").ok);
  // There is no capture-stopped between the two entries, unlike a restart over a filled slot.
  EXPECT_EQ(seen(), (std::vector<std::string>{"capture-started|44100", "capture-started|44100"}));
}

TEST_F(CaptureCommands, AFailingTaskBodyStillEndsTheCapture) {
  // A listener that throws makes the body of a continuous recording fail at
  // its first event; the task still closes the recording, tells the page the
  // recording stopped and leaves the slot.
  app.events().listen("continuous-recording-start",
                      [](const json::Value&) { throw std::runtime_error("listener failed"); });
  std::atomic<int> stopped{0};
  app.events().listen("continuous-recording-stopped", [&](const json::Value&) { ++stopped; });
  json::Value args = json::Value::object();
  args["vadConfig"] = json::parse(DEFAULTS);
  // Turning detection off selects the continuous body, whose first event hits the throwing
  // listener.
  args["vadConfig"]["enabled"] = false;
  ASSERT_TRUE(call("start_system_audio_capture", args).ok);
  EXPECT_TRUE(eventually([&] { return !slot_filled(); }));
  EXPECT_TRUE(eventually([&] { return stopped.load() == 1 && server.open.load() == 0; }));
  // The next start begins without a stop sequence.
  json::Value detection = json::Value::object();
  detection["vadConfig"] = json::parse(DEFAULTS);
  ASSERT_TRUE(call("start_system_audio_capture", detection).ok);
  // The listener from SetUp still records the event that made the body fail. The second start uses
  // detection, so it does not send that event again.
  EXPECT_EQ(seen(), (std::vector<std::string>{"capture-started|44100", "continuous-recording-start|180",
                                              "capture-started|44100"}));
}

TEST_F(CaptureCommands, AStopWinsOverAStartHeldUpByTheServer) {
  server.hold(true);
  auto start = std::async(std::launch::async, [this] { return call("start_system_audio_capture"); });
  // Waiting for the held open guarantees that the stop arrives while the start is in progress, not
  // before it.
  ASSERT_TRUE(eventually([&] { return server.held_opens.load() == 1; }));
  auto stop = std::async(std::launch::async, [this] { return call("stop_system_audio_capture"); });
  // Neither waits for the server (a hang, not a speed limit).
  ASSERT_EQ(stop.wait_for(5s), std::future_status::ready) << "the stop waited for the held start";
  ASSERT_EQ(start.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(stop.get().ok);
  Answer started = start.get();
  // An overtaken start is no error: it answers success with null, sends no capture-started and
  // leaves the slot empty.
  EXPECT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(started.value.is_null());
  EXPECT_EQ(seen(), std::vector<std::string>{"capture-stopped|null"});
  EXPECT_FALSE(slot_filled());
  EXPECT_EQ(call("get_capture_status").value, false);

  // The open that comes back late is closed at once.
  server.hold(false);
  EXPECT_TRUE(eventually([&] { return server.opened.load() == 1 && server.open.load() == 0; }));
  // And the next start works as usual.
  ASSERT_TRUE(call("start_system_audio_capture").ok);
  EXPECT_TRUE(eventually([&] { return server.open.load() == 1; }));
}

TEST_F(CaptureCommands, ALostRecordingIsReportedAndResumes) {
  ASSERT_TRUE(call("start_system_audio_capture").ok);
  // The current read now throws and reopening is refused, so the event count stays at two until
  // the flag is cleared and a later attempt succeeds.
  server.down = true;
  EXPECT_TRUE(eventually([&] { return seen().size() == 2; }));
  server.down = false;
  EXPECT_TRUE(eventually([&] { return seen().size() == 3; }));
  // The interruption carries the text of the RecorderError, in quotes because the payload is
  // dumped as JSON.
  EXPECT_EQ(seen(), (std::vector<std::string>{"capture-started|44100", R"(capture-interrupted|"Connection terminated")",
                                              "capture-resumed|44100"}));
  EXPECT_TRUE(slot_filled());
  EXPECT_TRUE(eventually([&] { return server.open.load() == 1; }));
}

TEST_F(CaptureCommands, PoisonedLocks) {
  const std::string p = "poisoned lock: another task failed inside";
  // Each case poisons one cell of a fresh state and registers the commands on
  // a fresh table.
  struct Poison {
    // The error text depends on both the cell and the use made of it: a start with a vadConfig
    // fails when acquiring the settings lock, and one without fails when reading them.
    int cell;  // 0 task, 1 settings, 2 capturing
    const char* command;
    const char* args;
    std::string error;
  } cases[] = {
      {0, "start_system_audio_capture", "{}", "Failed to acquire lock: " + p},
      {0, "stop_system_audio_capture", "{}", "Failed to acquire task lock: " + p},
      {1, "start_system_audio_capture", R"({"vadConfig":[true,1,0,0,0,0,0,0,0]})",
       "Failed to acquire VAD config lock: " + p},
      {1, "start_system_audio_capture", "{}", "Failed to read VAD config: " + p},
      {1, "get_vad_config", "{}", "Failed to get VAD config: " + p},
      {1, "update_vad_config", R"({"config":[true,1,0,0,0,0,0,0,0]})", "Failed to update VAD config: " + p},
      {2, "start_system_audio_capture", "{}", "Failed to set capturing state: " + p},
      {2, "stop_system_audio_capture", "{}", "Failed to update capturing state: " + p},
      {2, "get_capture_status", "{}", "Failed to get capture status: " + p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.cell));
    // A new state for each case keeps one poisoned cell from affecting the next. It is declared
    // before the table, so it outlives the commands registered on it.
    AudioState poisoned;
    if (c.cell == 0) poisoned.task.poison_for_test();
    if (c.cell == 1) poisoned.settings.poison_for_test();
    if (c.cell == 2) poisoned.capturing.poison_for_test();
    CommandTable table;
    register_capture_commands(table, app, poisoned, server.opener());
    const Command* command = table.find(c.command);
    Invocation inv{c.command, json::parse(c.args), false, {&app, "main", {}}, {}};
    std::string error;
    try {
      auto task = command->async(inv.context, read_args(*command, inv));
      asio::co_spawn(app.runtime().io(), std::move(task), asio::use_future).get();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(server.open.load(), 0);  // no recording left open by a failed start
  }
}

TEST_F(CaptureCommands, ManualStopAnswersNullAndReachesListeners) {
  std::atomic<int> heard{0};
  app.events().listen("manual-stop-continuous", [&](const json::Value&) { ++heard; });
  Answer a = call("manual_stop_continuous");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  // Checked without polling, so the event must reach its listeners before the command answers,
  // even though no capture is running.
  EXPECT_EQ(heard.load(), 1);
}

}  // namespace
}  // namespace halvore::speaker

/*
 * Runs transcription sessions from end to end: samples go in through enqueue, the session's worker
 * uploads them to a fake service on the loopback, and the outcome comes back as app events, which
 * the fixture collects under a mutex. The session is reached through free functions rather than an
 * object, so each test has to stop it while the runtime still runs. Tests block on coroutines
 * through futures and poll for events and requests. To show that something does not happen, they
 * wait a short while and count again.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
// The transcription session against the fake service: retry rule, events,
// the queue bound, session replacement and the commands' arguments.

#include "cloud_stt/utterance.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "cloud_stt/stream.hpp"
#include "lib/app.hpp"
#include "lib/base64.hpp"
#include "managed_api/service_test_support.hpp"
#include "speaker/log_capture.hpp"

namespace halvore::cloud_stt {
namespace {

using namespace std::chrono_literals;
using managed_api::testing::FakeService;
using managed_api::testing::Json;

TEST(CloudStt, FinalErrorTexts) {
  struct Case {
    const char* text;
    bool final;
  } cases[] = {
      {"quota_exceeded", true},
      {"Server error (404 Not Found): no", true},
      {"Server error (422 Unprocessable Entity): bad", true},
      {"Server error (401 Unauthorized): no token", true},
      {"Server error (403 Forbidden): no", true},
      // Only the status counts: digits in the message or a URL do not.
      {"Server error (500 Internal Server Error): code 14012", false},
      {"Server error (500 Internal Server Error): 403 upstream", false},
      {"Failed to send STT request: error sending request for url (http://127.0.0.1:4013/v1/stt/transcribe)", false},
      {"Failed to send STT request: error sending request for url (http://127.0.0.1:40422/v1)", false},
      {"Server error (4", false},
      {"Server error (500 Internal Server Error): busy", false},
      {"Server error (503 Service Unavailable): later", false},
      {"Failed to send STT request: error sending request", false},
      {"QUOTA_EXCEEDED", false},
  };
  // The match is on the status right after "Server error (" and is case-sensitive:
  // "QUOTA_EXCEEDED" is not final, and a text cut off after "(4" must not be taken for a status.
  for (const auto& c : cases) EXPECT_EQ(is_final_error(c.text), c.final) << c.text;
}

// Holds the fake service, the app and the events seen. Events are stored as "name|payload", so one
// string comparison checks both the kind and the text.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before any session starts, and the listeners are added before any job
    // is queued, so no event can be missed.
    setenv("APP_ENDPOINT", fake.base_url().c_str(), 1);
    setenv("API_ACCESS_KEY", "test-token", 1);
    // Turns on the latency lines that the full-queue test searches for.
    setenv("HALVORE_LATENCY_LOG", "1", 1);
    register_cloud_stt_commands(app.commands(), app);
    for (const char* name : {"cloud-transcription-final", "cloud-stt-error"}) {
      app.events().listen(name, [this, name](const json::Value& p) {
        // The handler may run on a runtime thread while the test thread reads the list.
        std::lock_guard lock(mutex);
        events.push_back(std::string(name) + "|" + p.get<std::string>());
      });
    }
  }
  void TearDown() override {
    // Stopping is itself a coroutine on the app's runtime, so it must finish before the runtime is
    // stopped; the other way round, get() would wait for a task nobody runs.
    run(stop_session());
    fake.release();
    unsetenv("HALVORE_LATENCY_LOG");
    app.runtime().stop();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks the calling thread until the coroutine is done and rethrows its exception. Call it
    // from the test thread only; on the runtime's own thread it could wait for itself.
    return asio::co_spawn(app.runtime().io(), std::move(task), asio::use_future).get();
  }
  void start() { run(start_session(app, {std::string("en"), std::nullopt, std::string("fast")})); }
  // 0.1 s of a tone at 44.1 kHz.
  void enqueue_one(uint64_t segment) {
    // 4410 samples at 44,100 per second are 0.1 s. A step of 0.06 radians per sample gives a tone
    // of about 421 Hz.
    std::vector<float> samples(4410);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(float(i) * 0.06f);
    run(enqueue(std::move(samples), segment, 44'100));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Returns as soon as n events are there, so true means "at least n". Callers that need an exact
  // number wait a little longer and compare the whole list. The last look after the deadline
  // catches an event that came during the final sleep.
  bool wait_events(size_t n, std::chrono::milliseconds limit = 5s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (seen().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return seen().size() >= n;
  }
  bool wait_requests(size_t n) {
    // 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (fake.requests().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Takes the path of a front-end call: look up the command, read its arguments, await it. An
  // exception from either of the last two becomes a failure with its text. The name must be
  // registered, since the pointer is used unchecked.
  Answer call(const std::string& name, json::Value args) {
    const Command* command = app.commands().find(name);
    Invocation inv{name, std::move(args), false, {&app, "main", {}}, {}};
    try {
      Args read = read_args(*command, inv);
      return Answer::success(run(command->async(inv.context, std::move(read))));
    } catch (const std::exception& e) {
      return Answer::failure(e.what());
    }
  }

  // Declared before the app, the service and the log capture are built first and destroyed after
  // it.
  FakeService fake;
  testing_support::LogCapture log;
  App app;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(Session, OutcomesAndRetries) {
  const Json ok_text = {{"json", {{"text", "What is your greatest strength?"}}}};
  const Json busy = {{"status", 500}, {"json", {{"error", "busy"}}}};
  // Responses are served in order, one per request. The cases with a final error have a good
  // answer waiting behind it, so a wrong retry would show as a transcript and a second request.
  struct Case {
    const char* name;
    Json responses;
    std::string event;
    size_t requests;
    bool paused;  // the 300 ms pause before a retry
  } cases[] = {
      {"success", Json::array({ok_text}), "cloud-transcription-final|What is your greatest strength?", 1, false},
      {"empty transcript", Json::array({{{"json", {{"text", ""}}}}}), "cloud-transcription-final|", 1, false},
      {"5xx then success", Json::array({busy, ok_text}), "cloud-transcription-final|What is your greatest strength?", 2,
       true},
      {"5xx twice", Json::array({busy, {{"status", 503}, {"json", {{"error", "later"}}}}}),
       "cloud-stt-error|Server error (503 Service Unavailable): later", 2, true},
      {"4xx is final", Json::array({{{"status", 422}, {"json", {{"error", "bad audio"}}}}, ok_text}),
       "cloud-stt-error|Server error (422 Unprocessable Entity): bad audio", 1, false},
      {"quota is final", Json::array({{{"status", 402}, {"json", {{"error", "pay"}}}}, ok_text}),
       "cloud-stt-error|quota_exceeded", 1, false},
      {"a 5xx whose message holds 401 is retried",
       Json::array({{{"status", 500}, {"json", {{"error", "code 14012"}}}}, ok_text}),
       "cloud-transcription-final|What is your greatest strength?", 2, true},
  };
  start();
  uint64_t segment = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the previous case's session before the script and the event list are reset, so a late
    // result cannot land in this case.
    run(stop_session());
    fake.script("/v1/stt/transcribe", c.responses);
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    // The service keeps the requests of all cases, so each case counts the difference.
    Json before = fake.requests();
    start();
    auto t0 = std::chrono::steady_clock::now();
    enqueue_one(++segment);
    ASSERT_TRUE(wait_events(1));
    auto took = std::chrono::steady_clock::now() - t0;
    // Leaves time for a surplus event or request to show up before the exact comparisons.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen(), std::vector<std::string>{c.event});
    EXPECT_EQ(fake.requests().size() - before.size(), c.requests);
    // Only a lower bound: the pause alone takes 300 ms. Cases without a retry are not timed, as a
    // slow machine could make them fail.
    if (c.paused) {
      EXPECT_GE(took, 300ms);
    }
  }

  // Each upload is a 16-bit mono WAV at 16 kHz with the session's settings.
  Json req = fake.requests().back();
  const Json& parts = req["multipart"];
  ASSERT_GE(parts.size(), 1u);
  EXPECT_EQ(parts[0]["name"], "file");
  std::vector<uint8_t> wav = base64::decode(parts[0]["data_b64"].get<std::string>());
  // A plain WAV header is 44 bytes; this also guards the read at offset 24 below.
  ASSERT_GE(wav.size(), 44u);
  uint32_t rate = 0;
  // The sample rate sits at byte 24 in little-endian order; the plain copy reads it correctly on a
  // little-endian machine.
  std::memcpy(&rate, &wav[24], 4);
  EXPECT_EQ(rate, 16'000u);
  // The 4410 samples were resampled to 1600, two bytes each: 44 + 3200 = 3244 bytes.
  EXPECT_EQ(wav.size(), 44u + 2 * 1600);  // 0.1 s
  bool language = false, mode = false;
  // Only the file part has a fixed place; the settings may follow in any order.
  for (const auto& p : parts) {
    language = language || (p["name"] == "language" && p["data"] == "en");
    mode = mode || (p["name"] == "stt_mode" && p["data"] == "fast");
  }
  EXPECT_TRUE(language && mode);
}

// A refused port whose number does not contain 401, 403 or 422: those digits
// anywhere in an error text make it final, and the text names the URL.
int refused_port_without_final_marks() {
  // Runs once per process, and later calls get the same port. Binding to port 0 lets the system
  // pick a free one, which getsockname reads back. The accepted socket is left open on purpose:
  // bound but not listening, it keeps the port from others while connections to it are refused.
  static const int port = [] {
    for (;;) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      socklen_t len = sizeof addr;
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      std::string text = std::to_string(ntohs(addr.sin_port));
      if (text.find("401") == std::string::npos && text.find("403") == std::string::npos &&
          text.find("422") == std::string::npos) {
        return static_cast<int>(ntohs(addr.sin_port));  // stays bound, never listening
      }
      close(fd);
    }
  }();
  return port;
}

TEST_F(Session, NetworkFailureIsRetriedOnce) {
  // Replaces the endpoint from SetUp and has to come before start(). The next test's SetUp sets it
  // back.
  setenv("APP_ENDPOINT", ("http://127.0.0.1:" + std::to_string(refused_port_without_final_marks())).c_str(), 1);
  start();
  auto t0 = std::chrono::steady_clock::now();
  enqueue_one(7);
  ASSERT_TRUE(wait_events(1));
  // No service counts requests here, so the elapsed pause is the evidence of the retry.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  std::this_thread::sleep_for(50ms);
  // Two failed attempts give one error event, not one each.
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].rfind("cloud-stt-error|", 0), 0u);
  EXPECT_NE(seen()[0].find("error sending request"), std::string::npos);
}

TEST_F(Session, FullQueueDropsWithATraceAndStopCancelsSilently) {
  fake.script("/v1/stt/transcribe", Json::array({{{"hang", true}}}));
  start();
  enqueue_one(501);
  // Without this wait the first job might still occupy a queue slot, and segment 509 would be
  // dropped as well. Once it is being uploaded, 502 to 509 fill the eight places and 510 finds
  // none.
  ASSERT_TRUE(wait_requests(1));                         // the worker is busy with the first
  for (uint64_t s = 502; s <= 510; ++s) enqueue_one(s);  // 8 fit, the 9th does not
  run(stop_session());
  // The aborted upload ends its connection (the transfer notices within
  // about a second).
  for (int i = 0; i < 300 && fake.requests()[0]["hang_result"].is_null(); ++i) std::this_thread::sleep_for(10ms);
  // Released only after the loop above, so that the hung request can record the client closing it
  // rather than the service letting go.
  fake.release();
  // Time for a cancelled or queued job to betray itself by an event or a second request.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0]["hang_result"], "client_closed");  // the aborted upload really ended

  auto lines = log.lines();
  size_t full = 0;
  for (const auto& l : lines) {
    if (l.find("[latency] stage=stt_queue_full") != std::string::npos) {
      ++full;
      EXPECT_NE(l.find("segment=510"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(full, 2u);  // written under two targets
}

TEST_F(Session, ReplacingTheSessionDropsItsJobs) {
  // Two answers for two expected requests. Were the queued job 602 still sent, it would use up
  // "second" and the request count would reach three.
  fake.script("/v1/stt/transcribe", Json::array({{{"hang", true}}, {{"json", {{"text", "second"}}}}}));
  start();
  enqueue_one(601);
  ASSERT_TRUE(wait_requests(1));
  enqueue_one(602);  // queued behind the hung one
  start();           // replaces: the hung upload and the queued job are gone
  fake.release();
  enqueue_one(603);
  ASSERT_TRUE(wait_events(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(seen(), std::vector<std::string>{"cloud-transcription-final|second"});
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(Session, AFailingJobIsReportedAndTheWorkerGoesOn) {
  // The first job fails with something other than a service error; the
  // worker reports it and still transcribes the next one.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Stands in for the upload, so the failure can be an ordinary exception. The counter is shared,
  // so copies of this callable count together; fetch_add returns the old value, and only the first
  // call throws.
  Transcriber transcribe = [calls](managed_api::ServiceDeps, std::string, SttSettings,
                                   std::string) -> asio::awaitable<Transcription> {
    if (calls->fetch_add(1) == 0) throw std::runtime_error("connection pool exhausted");
    co_return Transcription{true, "second"};
  };
  run(start_session(app, {std::string("en"), std::nullopt, std::nullopt}, transcribe));
  enqueue_one(801);
  ASSERT_TRUE(wait_events(1));
  // Queued only after the first outcome has arrived, which shows that the worker survived the
  // exception.
  enqueue_one(802);
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(seen(), (std::vector<std::string>{"cloud-stt-error|connection pool exhausted",
                                              "cloud-transcription-final|second"}));
}

TEST_F(Session, WithoutASessionNothingIsSent) {
  EXPECT_FALSE(session_open_now());
  // Without a session, audio is dropped quietly: enqueue does not throw, and stopping is no error
  // either.
  enqueue_one(700);
  EXPECT_TRUE(call("stop_cloud_stt_stream", json::Value::object()).value.is_null());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(seen().empty());
}

// An empty error text marks a call that must succeed. The failing rows cover a missing required
// key and a value of the wrong type; both must be caught while the arguments are read.
TEST_F(Session, CommandArguments) {
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({"sampleRate":44100})", ""},
      {R"({"sampleRate":44100,"language":null,"prompt":"p","sttMode":"groq_only"})", ""},
      {R"({"sttMode":"groq_only"})",
       "invalid args `sampleRate` for command `start_cloud_stt_stream`: command start_cloud_stt_stream missing "
       "required key sampleRate"},
      {R"({"sampleRate":44100,"language":5})",
       "invalid args `language` for command `start_cloud_stt_stream`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Answer a = call("start_cloud_stt_stream", json::parse(c.args));
    EXPECT_EQ(a.ok ? "" : a.error, c.error);
    // Only successful rows look at the session: one opened by an earlier row stays open, so it
    // would say nothing about a failed call. A second successful start simply replaces the first.
    if (a.ok) {
      EXPECT_TRUE(a.value.is_null());
      EXPECT_TRUE(session_open_now());
    }
  }
  EXPECT_TRUE(call("stop_cloud_stt_stream", json::Value::object()).ok);
  EXPECT_FALSE(session_open_now());
}

}  // namespace
}  // namespace halvore::cloud_stt

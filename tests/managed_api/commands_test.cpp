// The service commands as the dispatcher sees them: names, modes and the
// reading of their arguments.

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "managed_api/commands.hpp"
#include "service_test_support.hpp"

namespace halvore::managed_api {
namespace {

using testing::ServiceTest;

// Drives the service commands through a command table, so a call passes lookup by name, argument
// reading and then the sync or async entry. The table is filled after the base fixture is set up,
// because registration takes the dependencies that the fixture prepares. Tests either block on a
// command or start it on the runtime and cancel it from the test thread, while a listener on the
// event bus gathers what is streamed. What the commands sent is read back from the fake service's
// list of requests.
class ServiceCommands : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    register_service_commands(table, deps);
  }

  // Reads the arguments like the dispatcher and runs the command.
  json::Value call(const std::string& name, const std::string& args) {
    const Command* command = table.find(name);
    // A runtime_error rather than a CommandError, so a misspelt name cannot satisfy a test that
    // expects the command itself to fail.
    if (!command) throw std::runtime_error("not registered: " + name);
    Invocation inv;
    inv.command = name;
    inv.args = json::to_generic(json::parse(args));
    return run(command->async(CallContext{}, read_args(*command, inv)));
  }

  // Starts a command on the runtime without waiting for it.
  std::future<json::Value> start(const std::string& name, const std::string& args) {
    const Command* command = table.find(name);
    Invocation inv;
    inv.command = name;
    inv.args = json::to_generic(json::parse(args));
    // The arguments are read on the calling thread before the coroutine is spawned, so an argument
    // error is thrown from here. Errors of the running command are kept in the future instead.
    return asio::co_spawn(runtime.io(), command->async(CallContext{}, read_args(*command, inv)), asio::use_future);
  }
  json::Value call_sync(const std::string& name, const std::string& args) {
    const Command* command = table.find(name);
    Invocation inv;
    inv.command = name;
    inv.args = json::to_generic(json::parse(args));
    CallContext context;
    return command->sync(context, read_args(*command, inv));
  }
  // Returns "" for success. The time limit turns a hang into a text no test expects. get() uses
  // the future up, so ask each one only once.
  static std::string error_of(std::future<json::Value>& done) {
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "still running";
    try {
      done.get();
      return "";
    } catch (const CommandError& e) {
      return e.what();
    }
  }
  // Polls for up to 250 x 20 ms, about 5 seconds, and returns even if the condition never held.
  // The expectations after it have to decide the outcome.
  template <class Predicate>
  static void wait_for(Predicate ready) {
    for (int i = 0; i < 250 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  CommandTable table;
};

// Every chunk and completion event, as "name|payload".
class StreamEvents {
 public:
  explicit StreamEvents(EventBus& bus) {
    for (const char* name : {"chat_stream_chunk", "chat_stream_complete"}) {
      // The listener keeps a pointer to this object, so the object must stay in place while
      // streams can still emit. The captured name points to a literal and outlives the loop.
      bus.listen(name, [this, name](const json::Value& payload) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::string(name) + "|" + json::dump(payload));
      });
    }
  }
  // Returns a copy made under the lock, because a test polls this while a stream may still be
  // adding events.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

std::string delta_piece(const std::string& text) {
  // One complete event: delta_piece("old") gives a data line holding
  // {"choices":[{"delta":{"content":"old"}}]}, and the blank line after it ends the event.
  return "data: " + testing::Json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

TEST_F(ServiceCommands, AllAreAsyncAndReadTheirArguments) {
  EXPECT_EQ(table.find("cancel_chat_stream")->mode, Mode::Sync);
  for (const char* name : {"chat_stream_via_backend", "stt_transcribe_via_backend", "stt_warm_via_backend",
                           "fetch_usage", "embeddings_via_backend", "prep_research_via_backend",
                           "prep_chat_via_backend", "prep_refine_via_backend", "prep_fetch_jd_via_backend"}) {
    const Command* c = table.find(name);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, Mode::Async) << name;
  }
  // No reply is scripted in this test, so the expected results are the fake service's default
  // answers. The stream call also shows that requestId may be left out.
  EXPECT_EQ(json::dump(call("chat_stream_via_backend", R"({"requestBody":{"messages":[]}})")), R"("Hello world")");
  EXPECT_EQ(json::dump(call("stt_transcribe_via_backend",
                            R"({"audioBase64":"UklGRg==","partial":null,"sttMode":"fast","language":null})")),
            R"({"success":true,"transcription":"hello world","error":null})");
  // The null "partial" and "language" leave no trace in the upload: two parts remain, with
  // stt_mode second, and the query stays empty.
  auto parts = fake.requests().back()["multipart"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1]["name"], "stt_mode");
  EXPECT_EQ(fake.requests().back()["query"], "");
  EXPECT_EQ(json::dump(call("stt_warm_via_backend", "{}")), "true");
  EXPECT_EQ(json::dump(call("embeddings_via_backend", R"({"texts":["a"],"model":null})")), "[[0.5,-1.0,0.0]]");
  // The first 36 characters end just inside the second key, so the check covers the first member
  // and the order, not the remaining figures.
  EXPECT_EQ(json::dump(call("fetch_usage", "{}")).substr(0, 36), R"({"current_period_spend_cents":120,"m)");
  EXPECT_EQ(fake.requests().back()["body"], "");
  EXPECT_EQ(json::dump(call("prep_research_via_backend", R"({"request":{"job_description":"jd"}})")).substr(0, 17),
            R"({"company":"Acme")");
  // Only job_description was passed in. The six other members are filled with their defaults
  // before sending, among them interview_type "hr" and use_web_search true.
  EXPECT_EQ(
      fake.requests().back()["body"],
      R"({"job_description":"jd","resume":"","extra_notes":"","interview_type":"hr","company_hint":"","use_web_search":true,"user_intent":""})");
  // A bare string is not a message record, and the reader's complaint must surface as a
  // CommandError.
  EXPECT_THROW(call("prep_chat_via_backend", R"({"request":{"messages":["x"]}})"), CommandError);
}

TEST_F(ServiceCommands, TheTokenNeverReachesLogsOrErrorTexts) {
  // Set before the calls so that the timing fields are among the texts searched below.
  setenv("HALVORE_LATENCY_LOG", "1", 1);
  std::vector<std::string> errors;
  auto record = [&](const std::string& name, const std::string& args) {
    try {
      call(name, args);
    } catch (const CommandError& e) {
      errors.push_back(e.what());
    }
  };
  // The service answers errors, then the service is gone, then the URL holds credentials.
  testing::Json fail = testing::Json::array({{{"status", 401}, {"json", {{"error", "bad token"}}}}});
  for (const char* path : {"/v1/chat/completions", "/v1/stt/transcribe", "/v1/usage"}) fake.script(path, fail);
  record("chat_stream_via_backend", R"({"requestBody":{}})");
  record("stt_transcribe_via_backend", R"({"audioBase64":"UklGRg=="})");
  record("fetch_usage", "{}");
  // The token becomes the password part of the URL, and nothing listens on the port. The send
  // errors name the URL, so they must have dropped the credentials first.
  setenv(
      "APP_ENDPOINT",
      ("http://u:" + std::string(testing::TEST_TOKEN) + "@127.0.0.1:" + std::to_string(testing::closed_port())).c_str(),
      1);
  record("chat_stream_via_backend", R"({"requestBody":{}})");
  record("prep_chat_via_backend", R"({"request":{"messages":[]}})");
  // A call that succeeds adds nothing to the list, so five entries mean that all five calls
  // failed. It also guards the index below.
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0], "Server error (401 Unauthorized): bad token");

  std::vector<std::string> written = log.info();
  for (const auto& fields : log.timing()) {
    for (const auto& [name, value] : fields) written.push_back(name + "=" + value);
  }
  written.insert(written.end(), errors.begin(), errors.end());
  // Five of these texts are the errors, so at least four must come from the logs. Without this
  // check the search would pass even if nothing had been logged.
  EXPECT_GT(written.size(), 8u);
  for (const auto& text : written) EXPECT_EQ(text.find(testing::TEST_TOKEN), std::string::npos) << text;
}

TEST_F(ServiceCommands, NamedStreamsCarryTheirIdAndCancelEndsTheTransfer) {
  StreamEvents events(bus);
  // The first answer sends one delta and keeps streaming; the second answers whole.
  fake.script("/v1/chat/completions",
              testing::Json::array({{{"pieces", {{{"data", delta_piece("old")}}}}, {"hang_after_pieces", true}},
                                    {{"pieces", {{{"data", delta_piece("new")}}}}}}));
  auto first = start("chat_stream_via_backend", R"({"requestBody":{},"requestId":"r1"})");
  // Cancelling only after the first chunk makes sure a running transfer is hit, not one that has
  // yet to start.
  wait_for([&] { return !events.seen().empty(); });
  EXPECT_EQ(call_sync("cancel_chat_stream", R"({"requestId":"r1"})"), json::Value());
  EXPECT_EQ(error_of(first), "Request cancelled");
  // The fake service may notice the closed connection later than the caller gets its error, so
  // this is polled. "client_closed" shows that the transfer itself ended, not just the delivery of
  // its events.
  wait_for([&] { return !fake.requests()[0]["hang_result"].is_null(); });
  EXPECT_EQ(fake.requests()[0]["hang_result"], "client_closed");

  auto second = start("chat_stream_via_backend", R"({"requestBody":{},"requestId":"r2"})");
  EXPECT_EQ(error_of(second), "");
  // Nothing of the cancelled answer follows its cancel, and no completion.
  EXPECT_EQ(events.seen(), (std::vector<std::string>{R"(chat_stream_chunk|{"requestId":"r1","text":"old"})",
                                                     R"(chat_stream_chunk|{"requestId":"r2","text":"new"})",
                                                     R"(chat_stream_complete|{"requestId":"r2","text":"new"})"}));
}

// A cancel for an id with no running stream is remembered until a stream with that id starts, and
// that stream then fails before any request goes out. Repeated cancels count once: after two of
// them the first start fails and the next one succeeds.
TEST_F(ServiceCommands, CancelBeforeTheStreamStartsSendsNothing) {
  // Also an unknown id and a repeated cancel are no errors.
  call_sync("cancel_chat_stream", R"({"requestId":"early"})");
  call_sync("cancel_chat_stream", R"({"requestId":"early"})");
  auto done = start("chat_stream_via_backend", R"({"requestBody":{},"requestId":"early"})");
  EXPECT_EQ(error_of(done), "Request cancelled");
  EXPECT_TRUE(fake.requests().empty());
  // The early cancel is used up: the same id streams again afterwards, and
  // cancelling another id leaves it alone.
  call_sync("cancel_chat_stream", R"({"requestId":"other"})");
  auto again = start("chat_stream_via_backend", R"({"requestBody":{},"requestId":"early"})");
  EXPECT_EQ(error_of(again), "");
  // The id is required: without it the cancel is refused instead of being applied to some stream.
  EXPECT_THROW(call_sync("cancel_chat_stream", "{}"), CommandError);
}

}  // namespace
}  // namespace halvore::managed_api

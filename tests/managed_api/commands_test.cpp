// The service commands as the dispatcher sees them: names, modes and the
// reading of their arguments.

#include "managed_api/commands.hpp"
#include "service_test_support.hpp"

namespace halvore::managed_api {
namespace {

using testing::ServiceTest;

class ServiceCommands : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    register_service_commands(table, deps);
  }

  // Reads the arguments like the dispatcher and runs the command.
  json::Value call(const std::string& name, const std::string& args) {
    const Command* command = table.find(name);
    if (!command) throw std::runtime_error("not registered: " + name);
    Invocation inv;
    inv.command = name;
    inv.args = json::to_generic(json::parse(args));
    return run(command->async(CallContext{}, read_args(*command, inv)));
  }

  CommandTable table;
};

TEST_F(ServiceCommands, AllAreAsyncAndReadTheirArguments) {
  for (const char* name : {"chat_stream_via_backend", "stt_transcribe_via_backend", "stt_warm_via_backend",
                           "fetch_usage", "embeddings_via_backend", "prep_research_via_backend",
                           "prep_chat_via_backend", "prep_refine_via_backend", "prep_fetch_jd_via_backend"}) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, Mode::Async) << name;
  }
  EXPECT_EQ(json::dump(call("chat_stream_via_backend", R"({"requestBody":{"messages":[]}})")), R"("Hello world")");
  EXPECT_EQ(json::dump(call("stt_transcribe_via_backend",
                            R"({"audioBase64":"UklGRg==","partial":null,"sttMode":"fast","language":null})")),
            R"({"success":true,"transcription":"hello world","error":null})");
  auto parts = fake.requests().back()["multipart"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1]["name"], "stt_mode");
  EXPECT_EQ(fake.requests().back()["query"], "");
  EXPECT_EQ(json::dump(call("stt_warm_via_backend", "{}")), "true");
  EXPECT_EQ(json::dump(call("embeddings_via_backend", R"({"texts":["a"],"model":null})")), "[[0.5,-1.0,0.0]]");
  EXPECT_EQ(json::dump(call("fetch_usage", "{}")).substr(0, 36), R"({"current_period_spend_cents":120,"m)");
  EXPECT_EQ(fake.requests().back()["body"], "");
  EXPECT_EQ(json::dump(call("prep_research_via_backend", R"({"request":{"job_description":"jd"}})")).substr(0, 17),
            R"({"company":"Acme")");
  EXPECT_EQ(
      fake.requests().back()["body"],
      R"({"job_description":"jd","resume":"","extra_notes":"","interview_type":"hr","company_hint":"","use_web_search":true,"user_intent":""})");
  EXPECT_THROW(call("prep_chat_via_backend", R"({"request":{"messages":["x"]}})"), CommandError);
}

TEST_F(ServiceCommands, TheTokenNeverReachesLogsOrErrorTexts) {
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
  setenv(
      "APP_ENDPOINT",
      ("http://u:" + std::string(testing::TEST_TOKEN) + "@127.0.0.1:" + std::to_string(testing::closed_port())).c_str(),
      1);
  record("chat_stream_via_backend", R"({"requestBody":{}})");
  record("prep_chat_via_backend", R"({"request":{"messages":[]}})");
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0], "Server error (401 Unauthorized): bad token");

  std::vector<std::string> written = log.info();
  for (const auto& fields : log.timing()) {
    for (const auto& [name, value] : fields) written.push_back(name + "=" + value);
  }
  written.insert(written.end(), errors.begin(), errors.end());
  EXPECT_GT(written.size(), 8u);
  for (const auto& text : written) EXPECT_EQ(text.find(testing::TEST_TOKEN), std::string::npos) << text;
}

}  // namespace
}  // namespace halvore::managed_api

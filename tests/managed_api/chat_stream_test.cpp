// Answer streaming against the fake service: the request sent, the events and
// their order, and every way a stream can fail.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include "managed_api/service_commands.hpp"
#include "service_test_support.hpp"

namespace halvore::managed_api {
namespace {

using testing::Json;
using testing::ServiceTest;

Json sse(const std::vector<std::string>& pieces, int delay_ms = 0) {
  Json out = Json::array();
  for (const auto& p : pieces) out.push_back({{"data", p}, {"delay_ms", delay_ms}});
  return out;
}

std::string delta_event(const std::string& text) {
  return "data: " + Json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

class ChatStream : public ServiceTest {
 protected:
  std::string chat(const std::string& body) { return run(chat_stream_via_backend(deps, json::parse(body))); }
  std::string chat_error(const std::string& body) { return error_of(chat_stream_via_backend(deps, json::parse(body))); }
};

TEST_F(ChatStream, StreamsDeltasThenCompletesThenAnswers) {
  testing::EventLog events(bus);
  fake.script("/v1/chat/completions",
              Json::array({{{"headers", {{"X-Request-Id", "req-42"}}},
                            {"pieces", sse({delta_event("Hel"), delta_event("lo"), "data: [DONE]\n\n"}, 20)}}}));
  std::string answer = chat(R"({"messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(answer, "Hello");
  // The answer is returned only after this; every event was emitted before.
  EXPECT_EQ(events.events(),
            (std::vector<std::string>{"chat_stream_chunk|Hel", "chat_stream_chunk|lo", "chat_stream_complete|Hello"}));

  Json req = fake.only_request();
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["path"], "/v1/chat/completions");
  std::vector<std::string> names;
  for (const auto& h : req["headers"]) names.push_back(h[0]);
  // Our headers come in this order, after the client's own Host and Accept.
  std::vector<std::string> ours;
  for (const auto& h : req["headers"]) {
    std::string n = h[0];
    if (n == "Authorization" || n == "machine_id" || n == "app_version" || n == "Content-Type") ours.push_back(n);
    if (n == "Authorization") {
      EXPECT_EQ(h[1], std::string("Bearer ") + testing::TEST_TOKEN);
    }
    if (n == "machine_id") {
      EXPECT_EQ(h[1], "machine-1234");
    }
    if (n == "app_version") {
      EXPECT_EQ(h[1], "0.1.31");
    }
    if (n == "Content-Type") {
      EXPECT_EQ(h[1], "application/json");
    }
    EXPECT_NE(n, "Expect");
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization", "machine_id", "app_version", "Content-Type"}));

  auto timing = log.timing();
  ASSERT_EQ(timing.size(), 1u);
  ASSERT_EQ(timing[0].size(), 5u);
  EXPECT_EQ(timing[0][0], (std::pair<std::string, std::string>{"stage", "llm_request"}));
  EXPECT_EQ(timing[0][1].second, fake.base_url() + "/v1/chat/completions");
  EXPECT_EQ(timing[0][2].first, "duration_ms");
  EXPECT_EQ(timing[0][3], (std::pair<std::string, std::string>{"status", "200"}));
  EXPECT_EQ(timing[0][4], (std::pair<std::string, std::string>{"request_id", "req-42"}));
  EXPECT_EQ(log.info(),
            std::vector<std::string>{"POST " + fake.base_url() + "/v1/chat/completions images=0 stream=true"});
}

TEST_F(ChatStream, BodyIsSentWithSortedKeysAndStreamFlag) {
  struct Case {
    const char* body;
    const char* sent;
    const char* log_tail;
  };
  const Case cases[] = {
      {R"({"b":1,"a":{"d":1,"c":[{"z":1,"y":2}]}})", R"({"a":{"c":[{"y":2,"z":1}],"d":1},"b":1,"stream":true})",
       "images=0 stream=true"},
      {R"({"stream":false,"messages":[{"content":[{"type":"image_url"},{"type":"text"}]}]})",
       R"({"messages":[{"content":[{"type":"image_url"},{"type":"text"}]}],"stream":false})", "images=1 stream=false"},
      {R"({"stream":"yes"})", R"({"stream":"yes"})", "images=0 stream=true"},
      {R"([1,{"b":2,"a":1}])", R"([1,{"a":1,"b":2}])", "images=0 stream=true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat(c.body), "Hello world");
    EXPECT_EQ(fake.requests().back()["body"], c.sent);
    std::string line = log.info().back();
    EXPECT_EQ(line.substr(line.size() - std::string(c.log_tail).size()), c.log_tail);
  }
}

TEST_F(ChatStream, FailureTexts) {
  const std::string long_body(1000, 'x');
  struct Case {
    const char* name;
    Json response;
    std::string error;
  };
  const Case cases[] = {
      {"402", {{"status", 402}, {"json", {{"error", "out"}}}}, "quota_exceeded"},
      {"500 error", {{"status", 500}, {"json", {{"error", "boom"}}}}, "Server error (500 Internal Server Error): boom"},
      {"500 message", {{"status", 500}, {"json", {{"message", "m"}}}}, "Server error (500 Internal Server Error): m"},
      {"500 detail", {{"status", 500}, {"json", {{"detail", "d"}}}}, "Server error (500 Internal Server Error): d"},
      {"502 html", {{"status", 502}, {"body", "<h1>down</h1>"}}, "Server error (502 Bad Gateway): <h1>down</h1>"},
      {"500 body cut",
       {{"status", 500}, {"pieces", sse({"partial"})}, {"cut", true}},
       "Server error (500 Internal Server Error): Unknown server error"},
      {"error object in the stream",
       {{"pieces", sse({delta_event("a"),
                        R"(data: {"error":{"message":"overloaded"}})"
                        "\n\n",
                        delta_event("b")})}},
       R"(Server error: {"message":"overloaded"})"},
      {"cut without [DONE]",
       {{"pieces", sse({delta_event("a")})}, {"cut", true}},
       "Stream read error: error decoding response body"},
      {"plain JSON document",
       {{"json", {{"choices", {{{"message", {{"content", "hi"}}}}}}}}},
       std::string(EMPTY_ANSWER_TEXT)},
      {"only line lacks its line feed",
       {{"pieces", sse({R"(data: {"choices":[{"delta":{"content":"x"}}]})"})}},
       std::string(EMPTY_ANSWER_TEXT)},
  };
  for (const auto& c : cases) {
    testing::EventLog events(bus);
    fake.script("/v1/chat/completions", Json::array({c.response}));
    EXPECT_EQ(chat_error(R"({"messages":[]})"), c.error) << c.name;
    for (const auto& e : events.events()) EXPECT_EQ(e.rfind("chat_stream_complete", 0), std::string::npos) << c.name;
  }

  fake.script("/v1/chat/completions", Json::array({{{"status", 500}, {"body", long_body}}}));
  EXPECT_EQ(chat_error("{}"), "Server error (500 Internal Server Error): " + long_body);
  EXPECT_EQ(log.info().back(),
            "chat completions failed status=500 Internal Server Error body=" + long_body.substr(0, 500));
  fake.script("/v1/chat/completions", Json::array({{{"status", 402}, {"body", "pay"}}}));
  chat_error("{}");
  EXPECT_EQ(log.info().back(), "chat completions failed status=402 Payment Required body=pay");
}

TEST_F(ChatStream, StreamWithoutDoneEndsWithTheBody) {
  testing::EventLog events(bus);
  fake.script("/v1/chat/completions", Json::array({{{"pieces", sse({delta_event("only")})}}}));
  EXPECT_EQ(chat("{}"), "only");
  EXPECT_EQ(events.events(), (std::vector<std::string>{"chat_stream_chunk|only", "chat_stream_complete|only"}));
}

TEST_F(ChatStream, SendFailuresNameTheUrlButNoSecret) {
  struct Case {
    std::string endpoint;
    std::string token;
    std::string error;
  };
  int port = testing::closed_port();
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(port), testing::TEST_TOKEN,
       "Failed to make chat request: error sending request for url (" + refused_url + ")"},
      {"http://user:pa55word@127.0.0.1:" + std::to_string(port) + "//", testing::TEST_TOKEN,
       "Failed to make chat request: error sending request for url (" + refused_url + ")"},
      {"", testing::TEST_TOKEN, "Failed to make chat request: builder error"},
      {fake.base_url(), std::string(testing::TEST_TOKEN) + "\r\nX-Evil: 1",
       "Failed to make chat request: builder error"},
  };
  for (const auto& c : cases) {
    setenv("APP_ENDPOINT", c.endpoint.c_str(), 1);
    setenv("API_ACCESS_KEY", c.token.c_str(), 1);
    EXPECT_EQ(chat_error("{}"), c.error) << c.endpoint;
  }
  EXPECT_TRUE(fake.requests().empty());
  for (const auto& line : log.info()) {
    EXPECT_EQ(line.find("pa55word"), std::string::npos) << line;
    EXPECT_EQ(line.find(testing::TEST_TOKEN), std::string::npos) << line;
  }
}

// Endpoints whose user name or password holds characters that a URL parser
// takes for the end of the authority. Neither the log nor the error text
// shows any part of them, and a request goes out only where the parser's host
// is the one after the last "@" (otherwise the token would go elsewhere).
TEST_F(ChatStream, CredentialsWithUrlDelimitersNeverReachTheLogOrTheError) {
  struct Case {
    std::string userinfo;
    bool sent;  // false: refused as an invalid URL
  };
  const Case cases[] = {
      {"usr:pw1%40pw2", true},    {"usr:pw1%23pw2", true},
      {"usr:pw1#pw2", false},     {"usr:pw1@pw2", false},
      {"usr:pw1?pw2", false},     {"usr:pw1/pw2", false},
      {"usr:987#pw2", false},     {"us1#us2:pw1", false},
      {"us1@us2:pw1/pw2", false}, {"usr:pw1#pw2?pw3/pw4@pw5", false},
  };
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  const std::string refused_host = "127.0.0.1:" + std::to_string(testing::closed_port());
  for (const Case& c : cases) {
    for (const std::string& where : {host, refused_host}) {
      const std::string endpoint = "http://" + c.userinfo + "@" + where;
      setenv("APP_ENDPOINT", endpoint.c_str(), 1);
      std::string outcome;
      try {
        outcome = run(chat_stream_via_backend(deps, json::parse("{}")));
      } catch (const std::exception& e) {
        outcome = e.what();
      }
      std::string expected = "Failed to make chat request: builder error";
      if (c.sent) {
        expected = where == host ? "Hello world"
                                 : "Failed to make chat request: error sending request for url (http://" + where +
                                       "/v1/chat/completions)";
      }
      EXPECT_EQ(outcome, expected) << endpoint;
      std::vector<std::string> texts = log.info();
      texts.push_back(outcome);
      for (const auto& fields : log.timing()) {
        for (const auto& [name, value] : fields) texts.push_back(name + "=" + value);
      }
      for (const std::string& text : texts) {
        for (const char* secret : {"pw", "us1", "us2", "usr", "987"}) {
          EXPECT_EQ(text.find(secret), std::string::npos) << endpoint << ": " << text;
        }
      }
    }
  }
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(ChatStream, EmptyMachineIdIsSentAsAnEmptyHeader) {
  deps.machine_id = [] { return std::string(); };
  chat("{}");
  Json req = fake.only_request();
  bool found = false;
  for (const auto& h : req["headers"]) {
    if (h[0] == "machine_id") {
      found = true;
      EXPECT_EQ(h[1], "");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(ChatStream, TwoConcurrentStreamsInterleaveAndBothAnswer) {
  testing::EventLog events(bus);
  fake.script("/v1/chat/completions",
              Json::array({{{"pieces", sse({delta_event("a1"), delta_event("a2"), delta_event("a3")}, 60)}}}));
  auto first = asio::co_spawn(runtime.io(), chat_stream_via_backend(deps, json::parse("{}")), asio::use_future);
  auto second = asio::co_spawn(runtime.io(), chat_stream_via_backend(deps, json::parse("{}")), asio::use_future);
  EXPECT_EQ(first.get(), "a1a2a3");
  EXPECT_EQ(second.get(), "a1a2a3");
  auto seen = events.events();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "chat_stream_chunk|a2"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "chat_stream_complete|a1a2a3"), 2);
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(ChatStream, CancellingTheTaskEndsTheTransfer) {
  fake.script("/v1/chat/completions", Json::array({{{"hang_after_head", true}}}));
  asio::cancellation_signal signal;
  auto done = asio::co_spawn(runtime.io(), chat_stream_via_backend(deps, json::parse("{}")),
                             asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // Wait until the request is at the service, then abort the task.
  for (int i = 0; i < 100 && fake.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  asio::post(runtime.io(), [&] { signal.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THROW(done.get(), TransferCancelled);
  for (int i = 0; i < 100 && fake.requests()[0]["hang_result"].is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(fake.requests()[0]["hang_result"], "client_closed");
}

}  // namespace
}  // namespace halvore::managed_api

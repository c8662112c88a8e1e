// The response configuration against the fake service, and the rules that
// choose the text of a failed provider request.

#include "provider/response_config.hpp"

#include <limits>

#include "provider_test_support.hpp"

namespace halvore::provider {
namespace {

using testing::Json;

class ResponseConfig : public testing::ProviderTest {
 protected:
  ApiResponseConfig fetch(std::optional<std::string> provider = {}, std::optional<std::string> model = {}) {
    return fetch_api_response_config(deps, provider, model);
  }
};

TEST_F(ResponseConfig, RequestTable) {
  struct Case {
    std::string name;
    std::string base_suffix;
    std::string token;
    std::optional<std::string> machine;
    bool with_model;
    std::string path;
    std::string headers;  // JSON text
  };
  const Case cases[] = {
      {"no model", "", testing::SERVICE_TOKEN, "machine-1234", false, "/api/response",
       R"([["Content-Type","application/json"],["Authorization","Bearer svc-S3CRET-token"],["machine_id","machine-1234"]])"},
      {"model, trailing slash kept", "/", testing::SERVICE_TOKEN, "machine-1234", true, "//api/response",
       R"([["Content-Type","application/json"],["Authorization","Bearer svc-S3CRET-token"],["machine_id","machine-1234"],["provider","acme"],["model","acme-1"]])"},
      {"empty token and machine id", "", "", "", false, "/api/response",
       R"([["Content-Type","application/json"],["Authorization","Bearer "],["machine_id",""]])"},
  };
  for (const auto& c : cases) {
    fake.script("/api/response", Json::array({{{"json", config()}}}));
    fake.script("//api/response", Json::array({{{"json", config()}}}));
    set_env({{"APP_ENDPOINT", fake.base_url() + c.base_suffix}, {"API_ACCESS_KEY", c.token}});
    *machine = c.machine;
    ApiResponseConfig got = c.with_model ? fetch("acme", "acme-1") : fetch();
    EXPECT_EQ(got.url, fake.base_url() + "/provider/chat") << c.name;
    Json req = fake.requests().back();
    EXPECT_EQ(req["method"], "GET") << c.name;
    EXPECT_EQ(req["target"], c.path) << c.name;
    EXPECT_EQ(own_headers(req), Json::parse(c.headers)) << c.name;
    EXPECT_EQ(req["body"], "") << c.name;
  }
}

TEST_F(ResponseConfig, ReplyTable) {
  const std::string parse_failure = "Failed to parse API config response: error decoding response body";
  struct Case {
    std::string name;
    std::string response;  // the fake's response, as JSON text
    std::string error;     // "" for a valid configuration
  };
  const Case cases[] = {
      {"minimal", R"({"json":{"url":"u","user_token":"t","model":"m","body":""}})", ""},
      {"nulls are absent",
       R"({"json":{"url":"u","user_token":"t","model":"m","body":"","errors":null,"user_audio":null,"customer_id":null}})",
       ""},
      {"fraction id", R"({"json":{"url":"u","user_token":"t","model":"m","body":"","customer_id":1.5}})",
       parse_failure},
      {"text id", R"({"json":{"url":"u","user_token":"t","model":"m","body":"","customer_id":"7"}})", parse_failure},
      {"exponent id",
       R"({"body":"{\"url\":\"u\",\"user_token\":\"t\",\"model\":\"m\",\"body\":\"\",\"customer_id\":1e3}"})",
       parse_failure},
      {"body as object", R"({"json":{"url":"u","user_token":"t","model":"m","body":{}}})", parse_failure},
      {"missing model", R"({"json":{"url":"u","user_token":"t","body":""}})", parse_failure},
      {"null url", R"({"json":{"url":null,"user_token":"t","model":"m","body":""}})", parse_failure},
      {"duplicate member",
       R"({"body":"{\"url\":\"u\",\"url\":\"v\",\"user_token\":\"t\",\"model\":\"m\",\"body\":\"\"}"})", parse_failure},
      {"bad rule", R"({"json":{"url":"u","user_token":"t","model":"m","body":"","errors":[{"includes":"x"}]}})",
       parse_failure},
      {"trailing text", R"({"body":"{\"url\":\"u\",\"user_token\":\"t\",\"model\":\"m\",\"body\":\"\"} x"})",
       parse_failure},
      {"empty body", R"({"body":""})", parse_failure},
      {"cut body", R"({"pieces":[{"data":"{\"url\":"}],"cut":true})", parse_failure},
      {"error object, message string", R"({"status":500,"json":{"error":{"code":1},"message":"busy"}})",
       "Server error (500 Internal Server Error): busy"},
      {"both strings", R"({"status":500,"json":{"error":"e","message":"m"}})",
       "Server error (500 Internal Server Error): e"},
      {"not JSON", R"({"status":404,"body":"<html>nope</html>"})", "Server error (404 Not Found): <html>nope</html>"},
      {"empty", R"({"status":400,"body":""})", "Server error (400 Bad Request): "},
      {"unreadable", R"({"status":502,"pieces":[{"data":"par"}],"cut":true})",
       "Server error (502 Bad Gateway): Unknown server error"},
  };
  for (const auto& c : cases) {
    fake.script("/api/response", Json::array({Json::parse(c.response)}));
    EXPECT_EQ(error_of([&] { fetch(); }), c.error) << c.name;
  }
}

TEST_F(ResponseConfig, ArrayFormsAndOptionalMembers) {
  fake.script("/api/response", Json::parse(R"([{"json":{
      "unknown":[1,2],"url":"u","user_token":"t","model":"m","body":"{}","customer_id":-9223372036854775808,
      "errors":[["quota","Out of quota"],{"error":"B","includes":""}],
      "user_audio":["https://stt",null,"whisper",null,"tok","fb-tok",[["language","en"]]]}}])"));
  ApiResponseConfig c = fetch();
  EXPECT_EQ(c.customer_id, std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(c.errors);
  ASSERT_EQ(c.errors->size(), 2u);
  EXPECT_EQ((*c.errors)[0].error, "Out of quota");
  EXPECT_EQ((*c.errors)[1].includes, "");
  ASSERT_TRUE(c.user_audio);
  EXPECT_EQ(c.user_audio->url, "https://stt");
  EXPECT_EQ(c.user_audio->fallback_url, std::nullopt);
  EXPECT_EQ(c.user_audio->fallback_user_token, "fb-tok");
  ASSERT_TRUE(c.user_audio->headers);
  EXPECT_EQ((*c.user_audio->headers)[0].value, "en");
}

TEST_F(ResponseConfig, FailuresBeforeAnyReply) {
  struct Case {
    std::string name;
    std::string base;
    std::string token;
    bool machine_fails;
    std::string error;
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(managed_api::testing::closed_port());
  const Case cases[] = {
      {"empty base", "", "t", false, "Failed to fetch API config: builder error"},
      {"no service", closed, "t", false, "Failed to fetch API config: error sending request"},
      {"credentials in the base", "http://user:pw@127.0.0.1:" + std::to_string(managed_api::testing::closed_port()),
       "t", false, "Failed to fetch API config: error sending request"},
      {"line break in the token", fake.base_url(), "t\r\nX-Injected: 1", false,
       "Failed to fetch API config: builder error"},
      {"machine id unreadable", fake.base_url(), "t", true, "Machine ID unavailable"},
  };
  for (const auto& c : cases) {
    set_env({{"APP_ENDPOINT", c.base}, {"API_ACCESS_KEY", c.token}});
    *machine = c.machine_fails ? std::nullopt : std::optional<std::string>("m");
    EXPECT_EQ(error_of([&] { fetch(); }), c.error) << c.name;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(MapApiErrorMessage, RuleTable) {
  using Rules = std::vector<ApiConfigError>;
  using Raw = std::vector<std::string>;
  const Rules quota_then_blank{{"quota", "A"}, {"", "B"}};
  struct Case {
    std::string name;
    Rules rules;
    Raw raw;
    std::string result;
  };
  const Case cases[] = {
      {"a later raw text matches", quota_then_blank, {"rate limit", "quota exceeded"}, "A"},
      {"nothing matches: the blank rule", quota_then_blank, {"rate limit"}, "B"},
      {"case-sensitive: the first rule as last resort", {{"Quota", "A"}}, {"quota exceeded"}, "A"},
      {"a blank includes matches text with a blank", {{"x", "X"}, {" ", "S"}}, {"no-blank", "has blank"}, "S"},
      {"a blank includes is also the default", {{"x", "X"}, {" ", "S"}}, {"none"}, "S"},
      {"an earlier raw text wins", {{"b", "B"}, {"a", "A"}}, {"a", "b"}, "A"},
      {"an earlier rule wins for one raw text", {{"b", "B"}, {"a", "A"}}, {"ab"}, "B"},
      {"no raw texts: first rule", {{"x", "X"}, {"y", "Y"}}, {}, "X"},
      {"no raw texts: blank rule", {{"x", "X"}, {"\t\u3000", "W"}}, {}, "W"},
      {"empty error", {{"quota", ""}}, {"quota"}, ""},
      {"no rules", {}, {"quota"}, std::string(DEFAULT_ERROR_MESSAGE)},
  };
  for (const auto& c : cases) EXPECT_EQ(map_api_error_message(c.rules, c.raw), c.result) << c.name;
  EXPECT_EQ(DEFAULT_ERROR_MESSAGE,
            "Something went wrong. Please try switching to a different model or contact support.");
}

}  // namespace
}  // namespace halvore::provider

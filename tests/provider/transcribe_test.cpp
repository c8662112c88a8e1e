// Transcription through the configured endpoints, against the fake service
// (which also plays both transcription endpoints).

#include "provider/transcribe.hpp"

#include "provider_test_support.hpp"

namespace halvore::provider {
namespace {

using testing::Json;

class Transcribe : public testing::ProviderTest {
 protected:
  // A configuration whose transcription endpoints are the fake's.
  void script_audio(Json audio_extra = Json::object()) {
    Json audio = {{"url", fake.base_url() + "/stt/primary"}, {"model", "whisper-1"}, {"user_token", "tok-1"}};
    for (auto& [k, v] : audio_extra.items()) audio[k] = v;
    script_config({{"user_audio", audio}});
  }
  std::string transcribe(const std::string& clip = "UklGRg==") { return json::dump(transcribe_audio(deps, clip)); }
  static std::string success(const std::string& text) {
    return R"({"success":true,"transcription":)" + json::dump(json::Value(text)) + R"(,"error":null})";
  }
  std::string report_body(const std::string& message) {
    return json::dump(json::Value::object({{"app_version", "0.1.31"},
                                           {"endpoint", "/api/transcribe"},
                                           {"error_message", message},
                                           {"machine_id", "machine-1234"},
                                           {"model", ""},
                                           {"provider", ""}}));
  }
};

TEST_F(Transcribe, UploadsTheClipAsAForm) {
  script_audio(
      {{"headers", Json::parse(R"([{"key":" language ","value":" en"},{"key":"  ","value":"x"},["model","again"]])")}});
  fake.script("/stt/primary", Json::parse(R"([{"json":{"text":"hello"}}])"));
  EXPECT_EQ(transcribe("data:audio/wav;base64,UklGRg=="), success("hello"));

  Json req = requests_to("/stt/primary").at(0);
  EXPECT_EQ(req["method"], "POST");
  Json headers = own_headers(req);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], Json::parse(R"(["Authorization","Bearer tok-1"])"));
  EXPECT_EQ(headers[1][0], "Content-Type");
  EXPECT_EQ(headers[1][1].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
  const Json& parts = req["multipart"];
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0]["name"], "file");
  EXPECT_EQ(parts[0]["filename"], "audio.wav");
  EXPECT_EQ(parts[0]["content_type"], "audio/wav");
  EXPECT_EQ(parts[0]["data"], "RIFF");
  EXPECT_EQ(parts[1]["name"], "model");
  EXPECT_EQ(parts[1]["data"], "whisper-1");
  EXPECT_EQ(parts[2]["name"], "language");
  EXPECT_EQ(parts[2]["data"], " en");
  EXPECT_EQ(parts[3]["name"], "model") << "a further part, nothing replaced";
  EXPECT_EQ(parts[3]["data"], "again");
}

TEST_F(Transcribe, PrimaryReplyTable) {
  script_audio();
  const std::string closed = "http://127.0.0.1:" + std::to_string(managed_api::testing::closed_port()) + "/stt";
  struct Case {
    std::string name;
    std::string reply;
    std::string result;  // the transcript, or the attempt's failure text after "!"
  };
  const Case cases[] = {
      {"text", R"({"json":{"text":"hello"}})", "hello"},
      {"text not a string", R"({"json":{"text":5,"transcription":"t"}})", "t"},
      {"result", R"({"json":{"result":"r"}})", "r"},
      {"nested text", R"({"body":"{\"data\":{\"text\":\"x\"},\"b\":1}"})", R"({"b":1,"data":{"text":"x"}})"},
      {"a JSON string keeps its quotes", R"({"body":"\"quoted\""})", "\"quoted\""},
      {"plain text as received", R"({"body":"  plain text\n"})", "  plain text\n"},
      {"empty text", R"({"json":{"text":""}})", ""},
      {"only white space", R"({"body":" \n\t"})", "!Transcription response was empty"},
      {"unreadable body", R"({"pieces":[{"data":"{\"te"}],"cut":true})",
       "!Failed to read transcription response: error decoding response body"},
      {"401", R"({"status":401,"body":"bad key"})",
       "!Transcription request returned 401 Unauthorized with body: bad key"},
      {"500 unreadable", R"({"status":500,"pieces":[{"data":"x"}],"cut":true})",
       "!Transcription request returned 500 Internal Server Error with body: Unable to read transcription error "
       "response"},
  };
  size_t reports = 0;
  for (const auto& c : cases) {
    fake.script("/stt/primary", Json::array({Json::parse(c.reply)}));
    if (c.result[0] != '!') {
      EXPECT_EQ(transcribe(), success(c.result)) << c.name;
      continue;
    }
    const std::string failure = c.result.substr(1);
    EXPECT_EQ(error_of([&] { transcribe(); }), "Transcription failed. Please try again.") << c.name;
    EXPECT_NE(log_text().find("[halvore_lib::api][WARN] Audio transcription failed for all configured endpoints "
                              "primary_error=" +
                              failure + " fallback_error=fallback not configured\n"),
              std::string::npos)
        << c.name;
    auto sent = wait_for("/api/error", ++reports);
    ASSERT_EQ(sent.size(), reports) << c.name;
    EXPECT_EQ(sent.back()["body"], report_body("Primary: " + failure + " | Fallback: fallback not configured"))
        << c.name;
  }
  EXPECT_EQ(requests_to("/stt/fallback").size(), 0u);
}

TEST_F(Transcribe, FallbackTable) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(managed_api::testing::closed_port()) + "/stt";
  struct Case {
    std::string name;
    std::string audio;  // extra members of `user_audio`
    std::string fallback_reply;
    std::string result;          // the command's answer or error text
    std::string fallback_model;  // the model the fallback request named; "" when none was made
    std::string report;          // "" when none
  };
  const std::string fb = "\"fallback_url\":\"" + fake.base_url() + "/stt/fallback\"";
  const std::string primary_failure =
      "Transcription request failed to send: error sending request for url (" + closed + ")";
  const Case cases[] = {
      {"fallback succeeds, primary model", "{" + fb + ",\"fallback_user_token\":\"tok-2\"}",
       R"({"json":{"text":"fb"}})", success("fb"), "whisper-1", ""},
      {"fallback with its own model", "{" + fb + ",\"fallback_user_token\":\"tok-2\",\"fallback_model\":\"m2\"}",
       R"({"json":{"text":"fb"}})", success("fb"), "m2", ""},
      {"no fallback token", "{" + fb + ",\"fallback_model\":\"m2\",\"fallback_user_token\":null}", "{}",
       "Transcription failed. Please try again.", "",
       "Primary: " + primary_failure + " | Fallback: fallback not configured"},
      {"both fail", "{" + fb + ",\"fallback_user_token\":\"tok-2\"}", R"({"status":503,"body":"down"})",
       "Transcription failed. Please try again.", "whisper-1",
       "Primary: " + primary_failure +
           " | Fallback: Transcription request returned 503 Service Unavailable with body: down"},
  };
  size_t reports = 0;
  size_t fallback_requests = 0;
  for (const auto& c : cases) {
    Json audio = Json::parse(c.audio);
    audio["url"] = closed;
    audio["model"] = "whisper-1";
    audio["user_token"] = "tok-1";
    script_config({{"user_audio", audio}});
    fake.script("/stt/fallback", Json::array({Json::parse(c.fallback_reply)}));
    std::string got;
    try {
      got = transcribe();
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.name;
    auto fallback = requests_to("/stt/fallback");
    if (c.fallback_model.empty()) {
      EXPECT_EQ(fallback.size(), fallback_requests) << c.name;
    } else {
      ASSERT_EQ(fallback.size(), ++fallback_requests) << c.name;
      EXPECT_EQ(fallback.back()["multipart"][1]["data"], c.fallback_model) << c.name;
      EXPECT_EQ(own_headers(fallback.back())[0][1], "Bearer tok-2") << c.name;
    }
    if (!c.report.empty()) {
      auto sent = wait_for("/api/error", ++reports);
      ASSERT_EQ(sent.size(), reports) << c.name;
      EXPECT_EQ(sent.back()["body"], report_body(c.report)) << c.name;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(requests_to("/api/error").size(), reports) << "a fallback success reports nothing";
}

TEST_F(Transcribe, FailuresBeforeTheUpload) {
  struct Case {
    std::string name;
    bool configured;
    std::string clip;
    std::string error;
  };
  const Case cases[] = {
      {"not configured comes first", false, "not base64!",
       "Audio transcription is not configured for this workspace. Please contact support."},
      {"a line break inside the data", true, "UklG\nRg==", "Failed to decode audio data: Invalid symbol 10, offset 4."},
      {"no padding", true, "UklGRg", "Failed to decode audio data: Invalid padding"},
  };
  for (const auto& c : cases) {
    if (c.configured) {
      script_audio();
    } else {
      script_config({{"user_audio", nullptr}});
    }
    EXPECT_EQ(error_of([&] { transcribe(c.clip); }), c.error) << c.name;
  }
  EXPECT_TRUE(requests_to("/stt/primary").empty());
  EXPECT_EQ(log_text().find("WARN"), std::string::npos);

  // Around the data, white space and anything up to the first comma go.
  script_audio();
  fake.script("/stt/primary", Json::parse(R"([{"json":{"text":"hello world"}}])"));
  EXPECT_EQ(transcribe(" \n anything at all,UklGRg== \n"), success("hello world"));
  EXPECT_EQ(requests_to("/stt/primary").at(0)["multipart"][0]["data"], "RIFF");
  // An empty clip is sent as an empty file.
  script_audio();
  transcribe("data:audio/wav;base64,");
  EXPECT_EQ(requests_to("/stt/primary").at(1)["multipart"][0]["size"], 0);
}

TEST_F(Transcribe, KeysInEndpointAddressesReachNeitherLogNorReport) {
  const std::string port = std::to_string(managed_api::testing::closed_port());
  script_config({{"user_audio",
                  {{"url", "http://user:pw-S3CRET@127.0.0.1:" + port + "/stt?key=key-S3CRET#frag"},
                   {"model", "m"},
                   {"user_token", "tok-S3CRET"}}}});
  EXPECT_EQ(error_of([&] { transcribe(); }), "Transcription failed. Please try again.");
  auto sent = wait_for("/api/error", 1);
  ASSERT_EQ(sent.size(), 1u);
  const std::string failure =
      "Transcription request failed to send: error sending request for url (http://127.0.0.1:" + port + "/stt)";
  EXPECT_EQ(sent[0]["body"], report_body("Primary: " + failure + " | Fallback: fallback not configured"));
  std::string log = log_text();
  EXPECT_NE(log.find("primary_error=" + failure + " "), std::string::npos) << log;
  EXPECT_EQ(log.find("S3CRET"), std::string::npos) << log;
}

}  // namespace
}  // namespace halvore::provider

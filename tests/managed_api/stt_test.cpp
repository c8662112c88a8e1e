// Transcription and warm-up against the fake service.

#include "managed_api/service_commands.hpp"
#include "service_test_support.hpp"

namespace halvore::managed_api {
namespace {

using testing::Json;
using testing::ServiceTest;

class Stt : public ServiceTest {};

// The three braced options are language, prompt and mode, in that order. The prefix up to the
// comma of the data URL is not part of the clip: UklGRg== decodes to the four bytes RIFF, and
// those bytes are what the file part must carry. The blank language yields no part at all, so
// three parts arrive instead of four.
TEST_F(Stt, UploadsTheClipAsAFormAndAnswersAnAudioResponse) {
  // "RIFF" as a data URL; language only blanks, prompt with blanks kept.
  json::Value result =
      run(stt_transcribe_via_backend(deps, "data:audio/wav;base64,UklGRg==", {"   ", "  be brief ", "fast"}, false));
  // The comparison is on the dumped text, so it pins the key order and the explicit null for error
  // as well as the values.
  EXPECT_EQ(json::dump(result), R"({"success":true,"transcription":"hello world","error":null})");

  Json req = fake.only_request();
  EXPECT_EQ(req["path"], "/v1/stt/transcribe");
  EXPECT_EQ(req["query"], "");
  const Json& parts = req["multipart"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["name"], "file");
  EXPECT_EQ(parts[0]["filename"], "audio.wav");
  EXPECT_EQ(parts[0]["content_type"], "audio/wav");
  EXPECT_EQ(parts[0]["data"], "RIFF");
  EXPECT_EQ(parts[1]["name"], "prompt");
  EXPECT_EQ(parts[1]["data"], "  be brief ");
  EXPECT_EQ(parts[2]["name"], "stt_mode");
  EXPECT_EQ(parts[2]["data"], "fast");

  // Each timing entry is a list of name and value pairs in a fixed order, with the stage first.
  // The audio_bytes value is 4, the decoded size, not the 8 characters of base64.
  auto timing = log.timing();
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0][0].second, "final_stt");
  EXPECT_EQ(timing[0].back(), (std::pair<std::string, std::string>{"audio_bytes", "4"}));
  EXPECT_TRUE(log.info().empty());
}

// Plain base64 without a data URL prefix is accepted too. With no options set, the file is the
// only part left in the form.
TEST_F(Stt, PartialAddsTheQueryAndStage) {
  run(stt_transcribe_via_backend(deps, "UklGRg==", {}, true));
  Json req = fake.only_request();
  EXPECT_EQ(req["query"], "partial=true");
  EXPECT_EQ(req["multipart"].size(), 1u);
  EXPECT_EQ(log.timing().at(0).at(0).second, "partial_stt");
  EXPECT_EQ(log.timing().at(0).at(1).second, fake.base_url() + "/v1/stt/transcribe?partial=true");
}

// The clip lacks its two padding characters, so decoding fails before a request is made. Searching
// with rfind from position 0 can only match at the start, so a result of 0 means the error begins
// with this prefix; the decoder's own detail after it is left open.
TEST_F(Stt, InvalidBase64SendsNothing) {
  EXPECT_EQ(error_of(stt_transcribe_via_backend(deps, "UklGRg", {}, false)).rfind("Failed to decode audio data: ", 0),
            0u);
  EXPECT_TRUE(fake.requests().empty());
}

// Each case scripts the same reply for both paths, because the two commands look for different
// keys: text for a transcription, warmed for a warm-up. An empty text is still a success, and
// unknown keys are ignored. A missing key, a repeated key, trailing characters after the object
// and a body cut short all give the same decoding error.
TEST_F(Stt, AnswerTexts) {
  struct Case {
    Json response;
    std::string transcribe;  // error text, or "=text" for a success
    std::string warm;        // error text, or "=true"/"=false"
  };
  const std::string decode = "error decoding response body";
  const Case cases[] = {
      {{{"json", {{"text", ""}}}}, "=", "Failed to parse STT warm response: " + decode},
      {{{"json", Json::object()}},
       "Failed to parse STT response: " + decode,
       "Failed to parse STT warm response: " + decode},
      {{{"body", R"({"text":"a","text":"b","warmed":true,"warmed":true})"}},
       "Failed to parse STT response: " + decode,
       "Failed to parse STT warm response: " + decode},
      {{{"body", R"({"text":"ok","warmed":false} x)"}},
       "Failed to parse STT response: " + decode,
       "Failed to parse STT warm response: " + decode},
      {{{"json", {{"text", "hi"}, {"warmed", false}, {"extra", 1}}}}, "=hi", "=false"},
      {{{"status", 422}, {"json", {{"detail", "bad clip"}}}},
       "Server error (422 Unprocessable Entity): bad clip",
       "Server error (422 Unprocessable Entity): bad clip"},
      {{{"status", 402}, {"body", "{}"}}, "quota_exceeded", "quota_exceeded"},
      {{{"pieces", Json::array({{{"data", R"({"text":)"}}})}, {"cut", true}},
       "Failed to parse STT response: " + decode,
       "Failed to parse STT warm response: " + decode},
  };
  for (const auto& c : cases) {
    // The transcription path is called twice per case, once with raw bytes and once with base64,
    // so the test relies on this single scripted answer serving both calls.
    fake.script("/v1/stt/transcribe", Json::array({c.response}));
    fake.script("/v1/stt/warm", Json::array({c.response}));
    std::string got;
    try {
      got = "=" + run(stt_transcribe_bytes(deps, "RIFF", {}, {}));
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.transcribe) << c.response.dump();
    // The leading equals sign separates a success from an error text, so an expected "=hi" is
    // compared with the transcription after dropping one character.
    if (c.transcribe[0] == '=') {
      EXPECT_EQ(run(stt_transcribe_via_backend(deps, "UklGRg==", {}, false))["transcription"], c.transcribe.substr(1));
    } else {
      EXPECT_EQ(error_of(stt_transcribe_via_backend(deps, "UklGRg==", {}, false)), c.transcribe);
    }
    try {
      got = run(stt_warm_via_backend(deps)) ? "=true" : "=false";
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.warm) << c.response.dump();
  }
}

TEST_F(Stt, SendFailureTexts) {
  std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  // This replaces the endpoint that SetUp pointed at the fake. The trailing slash must not be
  // doubled: the expected URLs have a single slash before v1.
  setenv("APP_ENDPOINT", (base + "/").c_str(), 1);
  EXPECT_EQ(error_of(stt_transcribe_bytes(deps, "RIFF", {}, {})),
            "Failed to make STT request: error sending request for url (" + base + "/v1/stt/transcribe)");
  EXPECT_EQ(error_of(stt_warm_via_backend(deps)),
            "Failed to make STT warm request: error sending request for url (" + base + "/v1/stt/warm)");
}

TEST_F(Stt, BytesUploadTimingFieldsAndLargeBodies) {
  fake.script("/v1/stt/transcribe",
              Json::array({{{"headers", {{"x-request-id", "caf\xC3\xA9"}}}, {"json", {{"text", "long"}}}}}));
  // Three MiB, or 3145728 bytes, so the body cannot fit in one small write.
  std::string wav(3 * 1024 * 1024, 'w');
  EXPECT_EQ(run(stt_transcribe_bytes(deps, wav, {"en", {}, {}}, {{"segment", "7"}})), "long");
  auto timing = log.timing().at(0);
  std::vector<std::string> names;
  for (const auto& f : timing) names.push_back(f.first);
  // The caller's extra field, segment, comes after the built-in ones, so the positions used below
  // depend on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"stage", "api_url", "duration_ms", "status", "request_id", "audio_bytes",
                                             "segment"}));
  EXPECT_EQ(timing[0].second, "stt_post");
  EXPECT_EQ(timing[4].second, "-");  // not printable ASCII
  EXPECT_EQ(timing[5].second, std::to_string(wav.size()));
  EXPECT_EQ(timing[6].second, "7");

  Json req = fake.only_request();
  EXPECT_EQ(req["multipart"][0]["size"], wav.size());
  EXPECT_EQ(req["multipart"][1]["name"], "language");
  // An Expect header would ask the server for an interim answer before the body is sent, so a
  // large upload must go out without one.
  for (const auto& h : req["headers"]) EXPECT_NE(h[0], "Expect");
}

TEST_F(Stt, CallersTokenEndsAHungUpload) {
  fake.script("/v1/stt/transcribe", Json::array({{{"hang", true}}}));
  auto cancel = std::make_shared<CancelToken>();
  auto done = asio::co_spawn(runtime.io(), stt_transcribe_bytes(deps, "RIFF", {}, {}, cancel), asio::use_future);
  // Waits up to 100 times 20 ms, about two seconds, for the request to reach the fake, so that the
  // cancel hits an upload in flight and not one that has yet to start.
  for (int i = 0; i < 100 && fake.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel->cancel();
  // The bounded wait makes a cancel without effect fail the test; calling get directly would block
  // for as long as the upload hangs.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THROW(done.get(), TransferCancelled);
}

}  // namespace
}  // namespace halvore::managed_api

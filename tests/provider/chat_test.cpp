// The direct answer: its request body, its reading of the provider's event
// stream, and the whole command against the fake service and provider.

#include "provider/chat.hpp"

#include <future>
#include <span>

#include "lib/base64.hpp"
#include "provider_test_support.hpp"

namespace halvore::provider {
namespace {

using managed_api::testing::EventLog;
using testing::Json;

// The trailing newline matters: the reader acts on a line once its newline has arrived, so text
// built without one would yield no delta. Building through json::dump escapes quotes and the like
// in `content` while leaving UTF-8 bytes as they are.
std::string delta_line(const std::string& content) {
  return "data: " +
         json::dump(json::Value::object(
             {{"choices",
               json::Value::array({json::Value::object({{"delta", json::Value::object({{"content", content}})}})})}})) +
         "\n";
}

// Each piece stands for one chunk off the network, which may hold several lines, part of a line or
// part of a character. The reader has to give the same deltas wherever the cuts fall.
TEST(ProviderSseReader, ChunkTable) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> deltas;
    std::string usage;  // compact JSON, "" for none
  };
  // Its first ten bytes are `data: {"ch`, so the case that cuts at 10 breaks inside a JSON key,
  // after the prefix has already arrived.
  const std::string a = delta_line("a");
  // The prefix includes its blank, so `data:{` is skipped. In the [DONE] case the second `a`
  // shares a piece with the marker and is lost, while `b` in the next piece is still read. For
  // usage, null does not count as a value, so the second line's object is kept and the third
  // cannot replace it; the expected text has its keys sorted.
  const Case cases[] = {
      {"lines ending in CR LF", {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n"}, {"x"}, ""},
      {"no blank after the colon", {"data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"}, {}, ""},
      {"only blanks after the prefix", {"data:      \n", "data: \n"}, {}, ""},
      {"[DONE] ends the rest of its piece only", {a + "data: [DONE]\n" + a, delta_line("b")}, {"a", "b"}, ""},
      {"an unfinished last line is dropped", {a, "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"}, {"a"}, ""},
      {"a line split between pieces", {a.substr(0, 10), a.substr(10)}, {"a"}, ""},
      {"a character split between pieces",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3", "\xA9\"}}]}\n"},
       {"caf\xC3\xA9"},
       ""},
      {"first non-null usage kept",
       {"data: {\"usage\":null}\n", "data: {\"usage\":{\"z\":1,\"a\":2}}\n", "data: {\"usage\":{\"b\":3}}\n"},
       {},
       R"({"a":2,"z":1})"},
      {"an empty delta is a delta", {delta_line("")}, {""}, ""},
      {"an error object is no delta", {"data: {\"error\":{\"message\":\"boom\"}}\n", "data: not json\n"}, {}, ""},
      {"content that is no text", {"data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n"}, {}, ""},
      {"empty choices", {"data: {\"choices\":[]}\n"}, {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> deltas;
    // A new reader for each case, since buffered text, the joined answer and the usage all carry
    // over from one feed to the next.
    ProviderSseReader reader([&](const std::string& d) { deltas.push_back(d); });
    for (const auto& p : c.pieces) reader.feed(p);
    EXPECT_EQ(deltas, c.deltas) << c.name;
    // The full text must equal the deltas joined in order; for "a" and "b" that is "ab".
    std::string joined;
    for (const auto& d : c.deltas) joined += d;
    EXPECT_EQ(reader.full_text(), joined) << c.name;
    // Having seen content is separate from having text: one empty delta leaves the full text empty
    // yet must still count as content.
    EXPECT_EQ(reader.content_seen(), !c.deltas.empty()) << c.name;
    EXPECT_EQ(reader.usage() ? json::dump(*reader.usage()) : "", c.usage) << c.name;
  }
}

// Whole serialized bodies are compared, so a case fails on a changed key order or an extra key as
// well as on a wrong value.
TEST(ChatBody, Table) {
  struct Case {
    std::string name;
    std::string args;         // the command's arguments as JSON
    std::string config_body;  // the configuration's `body`
    std::string expected;
  };
  // The user's message as it appears in the dumped body, keys sorted. Its content is a list of
  // parts even when there is just one text, and it comes after the system prompt and the history.
  const std::string user = R"({"content":[{"text":"hi","type":"text"}],"role":"user"})";
  // `parts` goes straight behind the text part inside the content array, so each image part passed
  // in has to begin with its own comma. An empty string gives the body without images.
  auto with_images = [](const std::string& parts) {
    return R"({"messages":[{"content":[{"text":"hi","type":"text"})" + parts +
           R"(],"role":"user"}],"model":"cfg","stream":true})";
  };
  // Optional input that cannot be used is dropped rather than refused: history that is no array,
  // image values that are no strings, extra entries that are no object. An empty system prompt or
  // image still produces its entry, because being present is what counts. Extra entries go in last
  // and replace whole keys, so `"stream":false` beats the default true and an empty `messages`
  // list removes even the system prompt.
  const Case cases[] = {
      {"message only", R"({"userMessage":"hi"})", "", R"({"messages":[)" + user + R"(],"model":"cfg","stream":true})"},
      {"empty system prompt", R"({"userMessage":"hi","systemPrompt":""})", "",
       R"({"messages":[{"content":"","role":"system"},)" + user + R"(],"model":"cfg","stream":true})"},
      {"history entries kept, keys sorted",
       R"({"userMessage":"hi","history":"[{\"role\":\"assistant\",\"content\":\"x\"},5,\"s\"]"})", "",
       R"({"messages":[{"content":"x","role":"assistant"},5,"s",)" + user + R"(],"model":"cfg","stream":true})"},
      {"history not an array", R"({"userMessage":"hi","history":"{\"a\":1}"})", "",
       R"({"messages":[)" + user + R"(],"model":"cfg","stream":true})"},
      {"history not JSON", R"({"userMessage":"hi","history":""})", "",
       R"({"messages":[)" + user + R"(],"model":"cfg","stream":true})"},
      {"empty image", R"({"userMessage":"hi","imageBase64":""})", "",
       with_images(R"(,{"image_url":{"url":"data:image/png;base64,"},"type":"image_url"})")},
      {"image list skips other values", R"({"userMessage":"hi","imageBase64":["AA",1,null,"BB"]})", "",
       with_images(R"(,{"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"})"
                   R"(,{"image_url":{"url":"data:image/png;base64,BB"},"type":"image_url"})")},
      {"image of another kind", R"({"userMessage":"hi","imageBase64":{"a":"AA"}})", "", with_images("")},
      {"a data URL goes unchanged", R"({"userMessage":"hi","imageBase64":"data:image/jpeg;base64,/9j/"})", "",
       with_images(R"(,{"image_url":{"url":"data:image/jpeg;base64,/9j/"},"type":"image_url"})")},
      {"extra entries merged", R"({"userMessage":"hi"})", R"({"temperature":0.5,"stream":false,"a":{"y":1,"x":2}})",
       R"({"a":{"x":2,"y":1},"messages":[)" + user + R"(],"model":"cfg","stream":false,"temperature":0.5})"},
      {"extra messages replace all", R"({"userMessage":"hi","systemPrompt":"s"})", R"({"messages":[]})",
       R"({"messages":[],"model":"cfg","stream":true})"},
      {"extra entries of an array", R"({"userMessage":"hi"})", "[1]",
       R"({"messages":[)" + user + R"(],"model":"cfg","stream":true})"},
      {"extra entries not JSON", R"({"userMessage":"hi"})", "{",
       R"({"messages":[)" + user + R"(],"model":"cfg","stream":true})"},
  };
  for (const auto& c : cases) {
    ApiResponseConfig config;
    config.model = "cfg";
    // The extra entries travel as JSON text inside a string, which is why the table can hold text
    // that does not parse.
    config.body = c.config_body;
    json::Value args = json::parse(c.args);
    auto read = json::read<ChatStreamResponseArgs>(args);
    // As the dispatcher gives it: any JSON exactly as sent.
    if (const json::Value* images = json::find_member(args, "imageBase64"); images && !images->is_null()) {
      // Replaces whatever the typed read made of this field with the raw value, so lists, numbers
      // and objects reach build_chat_body. A missing or null image leaves the field as read.
      read.image_base64 = *images;
    }
    EXPECT_EQ(json::dump(build_chat_body(config, read)), c.expected) << c.name;
  }
}

class DirectChat : public testing::ProviderTest {
 protected:
  // Blocks until the answer ends and passes no cancel token. A failure comes out as an exception,
  // which the tests turn into text with error_of.
  std::string chat(const std::string& message = "hi") {
    ChatStreamResponseArgs args;
    args.user_message = message;
    return chat_stream_response(deps, args);
  }
  // Provider and model are those of the stored selection, so a test comparing with this body must
  // call select_model first. The configuration's own model, "cfg-model", does not appear in the
  // report.
  std::string error_report_body(const std::string& message) {
    return json::dump(json::Value::object({{"app_version", "0.1.31"},
                                           {"endpoint", "/api/chat"},
                                           {"error_message", message},
                                           {"machine_id", "machine-1234"},
                                           {"model", "acme-1"},
                                           {"provider", "acme"}}));
  }
};

TEST_F(DirectChat, StreamsTheAnswerAndReportsActivity) {
  select_model();
  script_config();
  // Has to exist before the command runs, or the early chunk events would be missed.
  EventLog events(bus);
  // The first piece ends inside "ß": its first byte in one piece, its second in the next.
  const std::string first = delta_line("Gr\xC3\xBC\xC3\x9F");  // "Grüß"
  // The byte 9F occurs once in the line, as the second half of "ß" (C3 9F), because "ü" is C3 BC.
  // The cut therefore leaves C3 at the end of the first piece.
  const size_t split = first.find("\x9F");
  // Half a character is not valid UTF-8 and cannot stand in a JSON string, so the script carries
  // these pieces as base64.
  auto b64 = [](const std::string& s) {
    return base64::encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  Json pieces = Json::array();
  pieces.push_back({{"data_b64", b64(first.substr(0, split))}});
  // This piece finishes the split line and adds a usage line, which must produce no chunk event
  // but has to turn up in the activity report.
  pieces.push_back({{"data_b64", b64(first.substr(split) + "data: {\"usage\":{\"total_tokens\":7}}\n")}});
  pieces.push_back({{"data", delta_line(" e") + "data: [DONE]\n"}});
  fake.script("/provider/chat", Json::array({{{"pieces", pieces}}}));

  EXPECT_EQ(chat(), "Gr\xC3\xBC\xC3\x9F e");
  // Three pieces give two chunk events, since the first piece completes no line. The completion
  // event repeats the whole text, not the last delta.
  EXPECT_EQ(events.events(), (std::vector<std::string>{"chat_stream_chunk|Gr\xC3\xBC\xC3\x9F", "chat_stream_chunk| e",
                                                       "chat_stream_complete|Gr\xC3\xBC\xC3\x9F e"}));

  Json config_request = requests_to("/api/response").at(0);
  EXPECT_EQ(own_headers(config_request).dump(),
            R"([["Content-Type","application/json"],["Authorization","Bearer svc-S3CRET-token"],)"
            R"(["machine_id","machine-1234"],["provider","acme"],["model","acme-1"]])");
  // The provider is called with the token handed out by the configuration; the service's own token
  // must not reach it.
  Json provider_request = requests_to("/provider/chat").at(0);
  EXPECT_EQ(provider_request["method"], "POST");
  EXPECT_EQ(own_headers(provider_request).dump(),
            R"([["Content-Type","application/json"],["Authorization","Bearer prov-S3CRET-token"]])");
  EXPECT_EQ(
      provider_request["body"],
      R"({"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],"model":"cfg-model","stream":true})");

  // The activity report goes out in the background and may arrive after chat() has returned, so
  // the test waits for it instead of looking at once.
  auto activity = wait_for("/api/activity", 1);
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(own_headers(activity[0]).dump(),
            R"([["Authorization","Bearer svc-S3CRET-token"],["Content-Type","application/json"]])");
  // Activity names the selected model, "acme-1", although the provider was asked for "cfg-model".
  EXPECT_EQ(activity[0]["body"],
            R"({"ai_model":"acme-1","app_version":"0.1.31","machine_id":"machine-1234","usage":{"total_tokens":7}})");
  EXPECT_TRUE(requests_to("/api/error").empty());
}

// A delta without content gives no chunk event, yet the command still succeeds and sends its
// completion with an empty text.
TEST_F(DirectChat, AnEmptyAnswerCompletesWithoutActivity) {
  script_config();
  EventLog events(bus);
  fake.script("/provider/chat", Json::parse(R"([{"body":"data: {\"choices\":[{\"delta\":{}}]}\n"}])"));
  EXPECT_EQ(chat(), "");
  EXPECT_EQ(events.events(), std::vector<std::string>{"chat_stream_complete|"});
  // An absent background request cannot be waited for; the pause gives a wrongly started one time
  // to arrive before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(requests_to("/api/activity").empty());
  EXPECT_EQ(own_headers(requests_to("/api/response").at(0)).size(), 3u) << "no provider or model without a selection";
}

// One failure has three faces, checked together: the text the caller gets after the
// configuration's rules, the unmapped message sent in the error report, and the chunk events
// already out by then.
TEST_F(DirectChat, ProviderFailuresAreMappedAndReported) {
  select_model();
  // Nothing listens on this port, so the request fails before there is any status and the
  // transport's own text is what the rules see.
  const std::string closed_url =
      "http://127.0.0.1:" + std::to_string(managed_api::testing::closed_port()) + "/provider/chat";
  struct Case {
    std::string name;
    std::string url;     // the configuration's `url`; "" for the fake's provider
    std::string reply;   // the provider's reply (fake response JSON)
    std::string rules;   // the configuration's `errors` (JSON)
    std::string result;  // the command's error text
    std::string report;  // the error report's message
    size_t chunk_events;
  };
  // As the report shows it: the provider's raw body behind the status, unchanged by the rules.
  const std::string body = R"({"error":"rate limited","message":"slow down"})";
  // With both "Too Many" and "rate" ruled, R wins though its rule stands second, because the body
  // is matched before the status. A body that breaks off or passes the limit becomes "Unknown
  // server error". The query of the address is missing from both the matched text and the report,
  // so a key there does not leak. The two streams that fail after a delta count one chunk event
  // and no completion.
  const Case cases[] = {
      {"status, a rule on the status text", "",
       R"({"status":429,"body":")" + std::string(R"({\"error\":\"rate limited\",\"message\":\"slow down\"})") + R"("})",
       R"([{"includes":"Too Many Requests","error":"S"}])", "S", "429 Too Many Requests: " + body, 0},
      {"status, the body before the status", "",
       R"({"status":429,"body":")" + std::string(R"({\"error\":\"rate limited\",\"message\":\"slow down\"})") + R"("})",
       R"([{"includes":"Too Many","error":"S"},{"includes":"rate","error":"R"}])", "R",
       "429 Too Many Requests: " + body, 0},
      {"status, no rules", "", R"({"status":500,"body":"{\"error\":{\"message\":\"x\"}}"})", "null",
       std::string(DEFAULT_ERROR_MESSAGE), R"(500 Internal Server Error: {"error":{"message":"x"}})", 0},
      {"status, unreadable body", "", R"({"status":503,"pieces":[{"data":"par"}],"cut":true})",
       R"([{"includes":"Unknown server error","error":"U"}])", "U", "503 Service Unavailable: Unknown server error", 0},
      {"no provider: the URL is a raw text", closed_url, "{}", R"([{"includes":"/provider/chat","error":"P"}])", "P",
       "error sending request for url (" + closed_url + ")", 0},
      {"keys in the address stay out", closed_url + "?key=S3CRET", "{}",
       R"([{"includes":"S3CRET","error":"leaked"},{"includes":"","error":"kept"}])", "kept",
       "error sending request for url (" + closed_url + ")", 0},
      {"a URL that does not parse", "not a url", "{}",
       R"([{"includes":"not a url","error":"N"},{"includes":"","error":"blank"}])", "blank", "builder error", 0},
      {"the stream breaks off", "",
       R"({"pieces":[{"data":"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"}],"cut":true})",
       R"([{"includes":"decoding","error":"D"}])", "D", "error decoding response body", 1},
      {"a line that never ends stops the reading", "",
       R"({"pieces":[{"data":"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"},{"data":")" +
           std::string(ProviderSseReader::MAX_LINE + 1024, 'x') + R"("}]})",
       R"([{"includes":"decoding","error":"D"}])", "D", "error decoding response body", 1},
      {"an error body past the limit", "",
       R"({"status":500,"pieces":[{"data":")" + std::string(ProviderSseReader::MAX_LINE + 1024, 'x') + R"("}]})",
       R"([{"includes":"Unknown server error","error":"U"}])", "U", "500 Internal Server Error: Unknown server error",
       0},
  };
  // The fake keeps its recorded requests across cases, so the expected number grows by one each
  // round.
  size_t reports = 0;
  EventLog events(bus);
  for (const auto& c : cases) {
    Json extra = {{"errors", Json::parse(c.rules)}};
    if (!c.url.empty()) extra["url"] = c.url;
    script_config(extra);
    fake.script("/provider/chat", Json::array({Json::parse(c.reply)}));
    // The log also spans the whole table; the difference is what this case alone published.
    size_t events_before = events.events().size();
    EXPECT_EQ(error_of([&] { chat(); }), c.result) << c.name;
    EXPECT_EQ(events.events().size() - events_before, c.chunk_events) << c.name;
    // Waiting here before the next case starts also keeps the order, so the last report recorded
    // belongs to this case.
    auto sent = wait_for("/api/error", ++reports);
    // Must stop the test on a mismatch, since back() on an empty list is undefined.
    ASSERT_EQ(sent.size(), reports) << c.name;
    EXPECT_EQ(sent.back()["body"], error_report_body(c.report)) << c.name;
  }
  EXPECT_TRUE(requests_to("/api/activity").empty());
}

// Failures before the provider is called, in the configuration fetch or in reading the stored
// selection, reach the caller with their own text: no rules, no report, no events.
TEST_F(DirectChat, EarlierFailuresEndTheCommandUnchanged) {
  EventLog events(bus);
  fake.script("/api/response", Json::parse(R"([{"status":401,"json":{"error":"bad token"}}])"));
  EXPECT_EQ(error_of([&] { chat(); }), "Server error (401 Unauthorized): bad token");

  select_model();
  // Overwrites the valid file with a cut-off one. select_model comes first because it creates the
  // folder, and the temporary stream closes at the end of the statement, so the text is on disk
  // before chat() reads it.
  std::ofstream(dir.path() / "data" / "secure_storage.json") << "{";
  EXPECT_EQ(error_of([&] { chat(); }), "Failed to parse storage file: EOF while parsing a value at line 1 column 1");

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The single request is the first chat's fetch. The second chat fails on the storage file before
  // it asks for a configuration.
  EXPECT_EQ(fake.requests().size(), 1u) << "only the configuration fetch; no report";
  EXPECT_TRUE(events.events().empty());
}

TEST_F(DirectChat, AnAnswerWhosePageHasGoneStopsStreaming) {
  select_model();
  script_config();
  EventLog events(bus);
  // The provider sends one delta, then keeps the answer open indefinitely.
  fake.script("/provider/chat",
              Json::array({{{"pieces", Json::array({{{"data", delta_line("half")}}})}, {"hang_after_pieces", true}}}));
  // Token and arguments are declared before the future because the task holds references to them,
  // and the future's destructor waits for the task.
  managed_api::CancelToken cancel;
  ChatStreamResponseArgs args;
  args.user_message = "hi";
  // Needs a thread of its own: the call blocks while the provider holds the answer open, and this
  // thread has to cancel it.
  auto answer = std::async(std::launch::async, [&] { return chat_stream_response(deps, args, &cancel); });
  // Whatever happens, the provider lets go at the end, so a failure cannot hang the test.
  struct Release {
    testing::FakeService& fake;
    // Declared after the future and so destroyed before it. A failed ASSERT thus frees the
    // provider first, and the future's destructor then has a transfer that can end.
    ~Release() { fake.release(); }
  } release{fake};
  // Waits up to five seconds (500 times 10 ms) for the first chunk, so that the cancel falls in
  // the middle of a running stream.
  for (int i = 0; i < 500 && events.events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(events.events(), std::vector<std::string>{"chat_stream_chunk|half"});
  cancel.cancel();
  // The provider is still hanging here, so the command can become ready only through the cancel.
  // Checking first keeps get() from blocking forever.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the transfer ran on";
  EXPECT_THROW(answer.get(), managed_api::TransferCancelled);
  // Leaves time for a late completion event or background report to show itself before both are
  // ruled out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events.events(), std::vector<std::string>{"chat_stream_chunk|half"}) << "no completion";
  EXPECT_TRUE(requests_to("/api/error").empty()) << "not reported as a provider failure";
}

}  // namespace
}  // namespace halvore::provider

// Provider embeddings with the user's key, against the fake service standing
// in for the provider on 127.0.0.1.
#include "rag/provider_embeddings.hpp"

#include "lib/dispatcher.hpp"
#include "managed_api/service_test_support.hpp"

namespace halvore::rag {
namespace {

using managed_api::testing::FakeService;
using managed_api::testing::Json;
using Vectors = std::vector<std::vector<double>>;

// GoogleTest builds a new fixture for each test, so every test starts with its own fake service
// and an empty request log. The checks that count requests depend on that.
class ProviderEmbeddings : public ::testing::Test {
 protected:
  std::string url() const { return fake.base_url() + "/v1/embeddings"; }

  // Runs the coroutine on the runtime's io context and blocks the test thread on the future, so
  // other threads must be driving that context. An exception thrown inside the coroutine comes out
  // of get(). An empty `to` means the fake service.
  Vectors run(CreateEmbeddingsRequest request, std::string to = "") {
    auto task = create_openai_embeddings(runtime, std::move(request), to.empty() ? url() : to);
    return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
  }
  // Turns a CommandError into its text so that failures can be compared as strings. A call that
  // succeeds gives "", which no expected error equals; any other exception type passes through and
  // fails the test.
  std::string error_of(CreateEmbeddingsRequest request, std::string to = "") {
    try {
      run(std::move(request), std::move(to));
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  }

  // Declared before the runtime, so it is destroyed after it: the service is still there while the
  // runtime shuts down.
  FakeService fake;
  Runtime runtime{2};
};

TEST_F(ProviderEmbeddings, SendsOneRequestWithTheKeyAndTheTexts) {
  // Only the ends of the key are trimmed; the space inside it must survive. The two expected
  // vectors differ just in their last number, so swapped results would show.
  Vectors v = run({"  sk-user key\t", "text-embedding-3-small", {"first text", "zweiter \"Text\""}});
  EXPECT_EQ(v, (Vectors{{0.5, -1.0, 0.0}, {0.5, -1.0, 1.0}}));
  Json req = fake.only_request();
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["path"], "/v1/embeddings");
  // Compared as text, not as parsed JSON, which also fixes the member order, the absence of spaces
  // and the escaping of the inner quotes.
  EXPECT_EQ(req["body"], R"({"input":["first text","zweiter \"Text\""],"model":"text-embedding-3-small"})");
  // The trimmed key as a bearer token, the JSON type, and nothing of the
  // program's own.
  std::vector<std::string> names;
  // Each header is a name and value pair. The values are checked only if the header turns up; the
  // exact list of names below is what proves that both were sent, and once each.
  for (const auto& h : req["headers"]) {
    names.push_back(h[0].get<std::string>());
    if (h[0] == "Authorization") {
      EXPECT_EQ(h[1], "Bearer sk-user key");
    } else if (h[0] == "Content-Type") {
      EXPECT_EQ(h[1], "application/json");
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Authorization", "Content-Length", "Content-Type", "Host"}));
}

TEST_F(ProviderEmbeddings, NothingSentWithoutTextsOrAUsableKey) {
  // No texts: [] even without a key or a reachable provider.
  EXPECT_TRUE(run({"", "m", {}}, "http://127.0.0.1:1/v1/embeddings").empty());
  // The ideographic space U+3000 is trimmed like the newline, which leaves no key at all. The
  // newline in the next key sits in the middle, survives trimming and cannot go into a header
  // value.
  EXPECT_EQ(error_of({" \u3000\n", "m", {"x"}}), "OpenAI API key is required for embeddings");
  EXPECT_EQ(error_of({"sk-one\nInjected: yes", "m", {"x"}}), "Embedding request failed: builder error");
  // The key only ever leaves over TLS, or to this machine.
  EXPECT_EQ(error_of({"sk", "m", {"x"}}, "http://example.com/v1/embeddings"),
            "Embedding request failed: builder error for url (http://example.com/v1/embeddings)");
  // This covers the two key cases above, which were aimed at the fake service; the other calls
  // went to different addresses.
  EXPECT_TRUE(fake.requests().empty());
  // closed_port() has to return the same port on both calls, or the expected text would name
  // another address.
  EXPECT_EQ(error_of({"sk", "m", {"x"}},
                     "http://127.0.0.1:" + std::to_string(managed_api::testing::closed_port()) + "/v1/embeddings"),
            "Embedding request failed: error sending request for url (http://127.0.0.1:" +
                std::to_string(managed_api::testing::closed_port()) + "/v1/embeddings)");
}

TEST_F(ProviderEmbeddings, Replies) {
  const std::string unreadable = "Failed to parse embeddings response: error decoding response body";
  struct Case {
    const char* what;
    Json response;
    // Compared only when `error` is empty; the failing cases leave it empty.
    Vectors vectors;
    std::string error;
  };
  const std::string long_body = R"({"error":{"message":")" + std::string(5000, 'k') + R"("}})";
  // In the array forms a record is given by position: the outer array's single element is `data`,
  // and the item [[1.5]] has [1.5] as its embedding. A reply with fewer items than texts is
  // accepted, so the result's size need not match the input's. When an error body breaks off, the
  // part received ("par") is dropped and "<empty body>" stands in, while a complete but empty body
  // adds nothing after the colon. For trailing text, the value {"data":[]} fills columns 1 to 11
  // and the x stands in column 13.
  const Case cases[] = {
      {"items in the reply's order, not by index",
       {{"json",
         {{"object", "list"},
          {"data", {{{"index", 1}, {"embedding", {1, 2}}}, {{"index", 0}, {"embedding", {0, -0.25}}}}},
          {"usage", {{"prompt_tokens", 3}}}}}},
       {{1, 2}, {0, -0.25}},
       ""},
      {"fewer items than texts", {{"json", {{"data", {{{"embedding", {7}}}}}}}}, {{7}}, ""},
      {"array forms", {{"body", R"([[[[1.5]],{"embedding":[2]}]])"}}, {{1.5}, {2}}, ""},
      {"401 with the provider's message",
       {{"status", 401}, {"body", R"({"error":{"message":"Incorrect API key provided"}})"}},
       {},
       R"(OpenAI embeddings error 401 Unauthorized: {"error":{"message":"Incorrect API key provided"}})"},
      {"the whole body, however long",
       {{"status", 400}, {"body", long_body}},
       {},
       "OpenAI embeddings error 400 Bad Request: " + long_body},
      {"empty body", {{"status", 500}, {"body", ""}}, {}, "OpenAI embeddings error 500 Internal Server Error: "},
      {"a status without a phrase",
       {{"status", 599}, {"body", "busy"}},
       {},
       "OpenAI embeddings error 599 <unknown status code>: busy"},
      {"a body that breaks off",
       {{"status", 503}, {"pieces", {{{"data", "par"}}}}, {"cut", true}},
       {},
       "OpenAI embeddings error 503 Service Unavailable: <empty body>"},
      {"not JSON",
       {{"body", "<html>"}},
       {},
       unreadable + ": syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1"},
      {"no data", {{"json", {{"items", Json::array()}}}}, {}, unreadable + ": missing field `data`"},
      {"vectors as base64 text",
       {{"json", {{"data", {{{"embedding", "AAAA"}}}}}}},
       {},
       unreadable + ": invalid type: string \"AAAA\", expected a sequence"},
      {"a component that is not a number",
       {{"json", {{"data", {{{"embedding", {1, nullptr}}}}}}}},
       {},
       unreadable + ": invalid type: null, expected f64"},
      {"embedding twice",
       {{"body", R"({"data":[{"embedding":[1],"embedding":[2]}]})"}},
       {},
       unreadable + ": duplicate field `embedding`"},
      {"an empty array item",
       {{"body", R"({"data":[[]]})"}},
       {},
       unreadable + ": invalid length 0, expected struct OpenAiEmbeddingItem with 1 element"},
      {"something after the value",
       {{"body", R"({"data":[]} x)"}},
       {},
       unreadable + ": trailing characters at line 1 column 13"},
      {"a reply that breaks off", {{"pieces", {{{"data", R"({"data":[)"}}}}, {"cut", true}}, {}, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One scripted reply per case, set just before the single call that uses it.
    fake.script("/v1/embeddings", Json::array({c.response}));
    if (c.error.empty()) {
      EXPECT_EQ(run({"sk", "m", {"a", "b"}}), c.vectors);
    } else {
      EXPECT_EQ(error_of({"sk", "m", {"a", "b"}}), c.error);
    }
  }
}

TEST(ProviderEmbeddingsUrl, FromTheSettingOrTheBuild) {
  // The setting's trailing slash must not double up with the path's leading one.
  EXPECT_EQ(
      provider_embeddings_url(env::Environment::fixed({{"HALVORE_EMBEDDINGS_PROVIDER_URL", "http://127.0.0.1:9/"}})),
      "http://127.0.0.1:9/v1/embeddings");
  // An empty setting must act like a missing one. The built-in base may differ between builds, so
  // only the path at its end is checked.
  const std::string built = provider_embeddings_url(env::Environment::fixed({{"HALVORE_EMBEDDINGS_PROVIDER_URL", ""}}));
  EXPECT_EQ(built, provider_embeddings_url(env::Environment::fixed({})));
  EXPECT_TRUE(built.ends_with("/v1/embeddings"));
}

}  // namespace
}  // namespace halvore::rag

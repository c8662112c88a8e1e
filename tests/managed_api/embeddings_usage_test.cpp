// Embeddings and usage against the fake service.

#include "managed_api/service_commands.hpp"
#include "service_test_support.hpp"

namespace halvore::managed_api {
namespace {

using testing::Json;
using testing::ServiceTest;
using Vectors = std::vector<std::vector<double>>;

// Calls the embeddings and usage commands directly with the fixture's dependencies and compares
// their results or error texts, then looks at the last request the fake service recorded. A reply
// is scripted for a path before the call; without a script the fake service gives its default
// answer. The endpoint is taken from the environment, so a test redirects a command by setting the
// variable before calling it.
class EmbeddingsUsage : public ServiceTest {};

TEST_F(EmbeddingsUsage, NoTextsNoRequest) {
  // This endpoint could not be used for a request, so an empty result shows that an empty list
  // returns before any sending is tried.
  setenv("APP_ENDPOINT", "not a url", 1);
  EXPECT_TRUE(run(embeddings_via_backend(deps, {}, std::nullopt)).empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(EmbeddingsUsage, BodyAndModel) {
  struct Case {
    std::optional<std::string> model;
    std::string body;
  };
  // Only an absent model gets the default name; an empty string is sent as it is. "b text" comes
  // before "a text" to show that the inputs are not sorted.
  const Case cases[] = {
      {std::nullopt, R"({"input":["b text","a text"],"model":"text-embedding-3-small"})"},
      {"", R"({"input":["b text","a text"],"model":""})"},
      {"m-2", R"({"input":["b text","a text"],"model":"m-2"})"},
  };
  for (const auto& c : cases) {
    Vectors v = run(embeddings_via_backend(deps, {"b text", "a text"}, c.model));
    // The last number of each default vector is its position, 0 then 1, so swapped vectors would
    // be noticed.
    EXPECT_EQ(v, (Vectors{{0.5, -1.0, 0.0}, {0.5, -1.0, 1.0}}));
    Json req = fake.requests().back();
    EXPECT_EQ(req["body"], c.body);
    EXPECT_EQ(req["path"], "/v1/embeddings");
  }
}

TEST_F(EmbeddingsUsage, VectorsInTheServicesOrder) {
  // The "index" members run 2, 1, 0, yet the vectors come back in the order received. Two inputs
  // may yield three vectors, the integer 3 is read as 3.0, and an empty vector is kept.
  fake.script("/v1/embeddings", Json::array({{{"json",
                                               {{"data",
                                                 {{{"index", 2}, {"embedding", {3}}},
                                                  {{"index", 1}, {"embedding", {2.5}}},
                                                  {{"index", 0}, {"embedding", Json::array()}}}}}}}}));
  EXPECT_EQ(run(embeddings_via_backend(deps, {"x", "y"}, std::nullopt)), (Vectors{{3.0}, {2.5}, {}}));
}

TEST_F(EmbeddingsUsage, UnreadableEmbeddingAnswers) {
  // In turn: no "data", no "embedding", a string among the numbers, a repeated "data", an empty
  // body, and text after the document. All end in the same message.
  for (const char* body : {R"({"items":[]})", R"({"data":[{"vector":[1]}]})", R"({"data":[{"embedding":[1,"2"]}]})",
                           R"({"data":[],"data":[]})", "", "[[[1]]]x"}) {
    fake.script("/v1/embeddings", Json::array({{{"body", body}}}));
    EXPECT_EQ(error_of(embeddings_via_backend(deps, {"x"}, std::nullopt)),
              "Failed to parse embeddings response: error decoding response body")
        << body;
  }
  // Status 402 gives a fixed word, without the command's prefix and without the service's own
  // text.
  fake.script("/v1/embeddings", Json::array({{{"status", 402}, {"json", {{"error", "x"}}}}}));
  EXPECT_EQ(error_of(embeddings_via_backend(deps, {"x"}, std::nullopt)), "quota_exceeded");
}

TEST_F(EmbeddingsUsage, UsageAsReceived) {
  struct Case {
    std::string body;
    std::string result;  // compact JSON, or the error text
  };
  // The answer is passed on without a fixed record, but its members come out sorted at each level:
  // tier, minutes_used, a becomes a, minutes_used, tier. A plain null is a valid answer.
  const Case cases[] = {
      {R"({"tier":"pro","minutes_used":3,"a":{"z":1,"b":null}})",
       R"({"a":{"b":null,"z":1},"minutes_used":3,"tier":"pro"})"},
      {"null", "null"},
      {"<html>", "Failed to parse usage response: error decoding response body"},
  };
  for (const auto& c : cases) {
    fake.script("/v1/usage", Json::array({{{"body", c.body}}}));
    std::string got;
    try {
      got = json::dump(run(fetch_usage(deps)));
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result);
  }
  // The last recorded request belongs to the last case. A GET without a body must carry neither of
  // the two content headers.
  Json req = fake.requests().back();
  EXPECT_EQ(req["method"], "GET");
  EXPECT_EQ(req["body_size"], 0);
  for (const auto& h : req["headers"]) {
    EXPECT_NE(h[0], "Content-Type");
    EXPECT_NE(h[0], "Content-Length");
  }
}

TEST_F(EmbeddingsUsage, SendAndStatusFailures) {
  // "error" is an object here, not a string, so the text is taken from "detail".
  fake.script("/v1/usage", Json::array({{{"status", 500}, {"json", {{"error", {{"m", 1}}}, {"detail", "down"}}}}}));
  EXPECT_EQ(error_of(fetch_usage(deps)), "Server error (500 Internal Server Error): down");
  std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  setenv("APP_ENDPOINT", base.c_str(), 1);
  EXPECT_EQ(error_of(fetch_usage(deps)),
            "Failed to make usage request: error sending request for url (" + base + "/v1/usage)");
  EXPECT_EQ(error_of(embeddings_via_backend(deps, {"x"}, std::nullopt)),
            "Failed to make embeddings request: error sending request for url (" + base + "/v1/embeddings)");
}

}  // namespace
}  // namespace halvore::managed_api

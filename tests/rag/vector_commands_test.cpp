// The vector commands as the page calls them: through the router, both the
// message read straight from its text and the ordinary reading.
#include "rag/vector_commands.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

#include "lib/app.hpp"
#include "shell/ipc_router.hpp"

namespace halvore::rag {
namespace {

struct RecordingReply final : shell::CallReply {
  explicit RecordingReply(std::shared_ptr<std::vector<std::string>> out) : sent(std::move(out)) {}
  void send(const std::string& envelope) override { sent->push_back(envelope); }
  std::shared_ptr<std::vector<std::string>> sent;
};

class VectorCommands : public ::testing::Test {
 protected:
  VectorCommands() : rules(shell::AccessRules::from_json(json::parse(R"({"plugins":[],"capabilities":[]})"))) {
    register_vector_commands(app.commands(), app.runtime());
  }

  std::string call(const std::string& message) {
    auto sent = std::make_shared<std::vector<std::string>>();
    router.route("halvore://localhost/", message, "main", std::make_shared<RecordingReply>(sent));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return sent->size() == 1 ? sent->front() : "(" + std::to_string(sent->size()) + " answers)";
  }

  App app;
  shell::AccessRules rules;
  shell::IpcRouter router{app, rules, "run-key"};
};

TEST_F(VectorCommands, SearchThroughTheRouter) {
  const std::string request = R"({"query_embedding":[1,0],"candidates":[[0,1],[2,0],[-1,0]],"top_k":2})";
  const std::string found = R"({"ok":true,"value":{"indices":[1,0],"scores":[1.0,0.0]}})";
  const std::string invalid = "invalid args `request` for command `search_similar_embeddings`: ";
  struct Case {
    std::string message;
    std::string envelope;
  };
  const Case cases[] = {
      // As the bridge sends it.
      {R"({"key":"run-key","cmd":"search_similar_embeddings","args":{"request":)" + request + R"(},"bytes":false})",
       found},
      // Other member orders and extras: the ordinary reading, same answer.
      {R"({"cmd":"search_similar_embeddings","key":"run-key","args":{"request":)" + request + "}}", found},
      {R"({"key":"run-key","cmd":"search_similar_embeddings","args":{"x":1,"request":)" + request + "},\"y\":2}",
       found},
      {R"({"key":"run-key","cmd":"search_similar_embeddings","args":{"request":{"query_embedding":[1],"candidates":[[1]],"top_k":2.5}},"bytes":false})",
       R"({"ok":false,"error":")" + invalid + R"(invalid type: floating point `2.5`, expected u64"})"},
      {R"({"key":"run-key","cmd":"search_similar_embeddings","args":{},"bytes":false})",
       R"({"ok":false,"error":")" + invalid + R"(command search_similar_embeddings missing required key request"})"},
      {R"({"key":"run-key","cmd":"search_similar_embeddings","args":{"request":)" + request + R"(},"bytes":true})",
       R"({"ok":false,"error":")" + invalid +
           R"(command search_similar_embeddings expected a value for key request but the IPC call used a bytes payload"})"},
      // A wrong key is refused; a broken message with the right key gets the
      // argument error for what follows "args"; neither is searched.
      {R"({"key":"other","cmd":"search_similar_embeddings","args":{"request":)" + request + "}}",
       R"({"ok":false,"error":"IPC call refused: the calling page is not part of the application"})"},
      {R"({"key":"run-key","cmd":"search_similar_embeddings","args":{"request":)" + request + "}",
       R"({"ok":false,"error":"invalid args `args` for command `search_similar_embeddings`: )"
       R"(EOF while parsing a value at line 1 column 80"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(call(c.message), c.envelope);
  }
}

// A page search sends each stored vector's text as the database holds it.
// On random data, with the spellings such a text may have, that ranks and
// scores to the bit as the numbers the page used to parse and write again
// (shortest form), read the ordinary way (a json::Value first).
TEST_F(VectorCommands, StoredTextsRankAsTheirNumbersWrittenAgain) {
  std::mt19937_64 rng(19);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::uniform_int_distribution<int> pick(0, 5);
  char buf[64];
  auto shortest = [&](double x) { return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr); };
  auto spelled = [&](double x) -> std::string {
    switch (pick(rng)) {
      case 0:  // exponent, upper case, with a sign and leading zeros
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr);
      case 1: std::snprintf(buf, sizeof buf, "%.17E", x); return buf;
      case 2:  // more digits than needed
        std::snprintf(buf, sizeof buf, "%.25f", x);
        return buf;
      case 3: return std::signbit(x) ? "-0.0" : "-0";
      case 4: return std::to_string(static_cast<long long>(x * 1000));
      default: return shortest(x);
    }
  };
  const std::size_t d = 48;
  auto vectors = [&](std::size_t n, auto&& write) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) {
      std::string t = "[";
      // Now and then one of another length.
      const std::size_t length = i % 37 == 5 ? d - 1 : d;
      for (std::size_t k = 0; k < length; ++k) t += (k ? "," : "") + write(static_cast<double>(normal(rng)));
      texts.push_back(t + "]");
    }
    return texts;
  };
  const std::vector<std::string> stored = vectors(600, spelled);
  const std::string query = vectors(1, shortest)[0];
  // What the page used to send: each text read (the ordinary way) and
  // written again in shortest form.
  std::string rewritten_list = "[";
  std::string stored_list = "[";
  for (const auto& t : stored) {
    std::string again = "[";
    for (double x : json::read<std::vector<double>>(json::parse(t)))
      again += (again.size() > 1 ? "," : "") + shortest(x);
    rewritten_list += (rewritten_list.size() > 1 ? "," : "") + again + "]";
    stored_list += (stored_list.size() > 1 ? "," : "") + t;
  }
  rewritten_list += "]";
  stored_list += "]";
  const std::string head = R"({"key":"run-key","cmd":"search_similar_embeddings","args":)";
  const std::string now = call(head + R"({"request":{"query_embedding":)" + query + R"(,"candidates":)" + stored_list +
                               R"(,"top_k":600}}})");
  // An extra member sends the old message the ordinary way.
  const std::string before = call(head + R"({"request":{"query_embedding":)" + query + R"(,"candidates":)" +
                                  rewritten_list + R"(,"top_k":600},"old":1}})");
  ASSERT_EQ(now.rfind(R"({"ok":true,"value":{"indices":[)", 0), 0u) << now.substr(0, 200);
  EXPECT_EQ(now, before);
}

}  // namespace
}  // namespace halvore::rag

// The vector commands as the page calls them: through the router, both the
// message read straight from its text and the ordinary reading.
#include "rag/vector_commands.hpp"

#include <gtest/gtest.h>

#include <glib.h>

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

}  // namespace
}  // namespace halvore::rag

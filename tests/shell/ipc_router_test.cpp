/*
 * Sends hand-written messages to the IPC router and compares the envelopes that come back,
 * character for character. A call passes through route, which looks at the page, the key, the
 * command name and the window's rights; a refusal is answered at once, while an accepted command
 * answers through the GLib main loop. The tests therefore drain that loop before they look at the
 * recorded answers. The last two tests cover arguments in both their written forms and the command
 * name left on the reply.
 */
#include "shell/ipc_router.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

namespace halvore::shell {
namespace {

// Records every envelope sent back; the list outlives the reply, which the
// router lets go of on the main loop.
struct RecordingReply final : CallReply {
  explicit RecordingReply(std::shared_ptr<std::vector<std::string>> out) : sent(std::move(out)) {}
  void send(const std::string& envelope) override { sent->push_back(envelope); }
  std::shared_ptr<std::vector<std::string>> sent;
};

// Runs everything posted to the main thread (the default GLib context).
void drain_main_loop() {
  // Each iteration returns TRUE while it has dispatched something, and FALSE instead of waiting
  // when nothing is ready, so this ends once the queue is empty.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// "missing" is granted but never registered, which separates a command that is not allowed from
// one that is not found. The sql plugin is open only to labels that begin with "capture-overlay-".
constexpr const char* RULES = R"({
  "plugins": ["probe", "sql"],
  "capabilities": [
    {"windows": ["main"],
     "permissions": [{"plugin": "probe", "commands": ["who", "missing"], "allow": ["https://*"]}]},
    {"windows": ["capture-overlay-*"], "permissions": [{"plugin": "sql", "commands": ["select"]}]}
  ]
})";

class IpcRouterTest : public ::testing::Test {
 protected:
  // The router is built from app and rules, so those two have to stay declared before it: members
  // are constructed in the order of declaration.
  IpcRouterTest() : rules(AccessRules::from_json(json::parse(RULES))), router(app, rules, "run-key") {
    // Each answers with what the router told it about its caller.
    app.commands().add_sync("whoami", [](CallContext& call) -> json::Value {
      return {{"label", call.window_label}, {"app", call.app != nullptr}};
    });
    app.plugins().add_sync("plugin:probe|who", [](CallContext& call) -> json::Value {
      // Returning the rules shows that the "allow" list of the grant reaches the command through
      // its context.
      return {{"label", call.window_label}, {"rules", call.address_rules}};
    });
    app.plugins().add_sync("plugin:sql|select", [](CallContext& call) -> json::Value { return call.window_label; });
  }

  App app;
  AccessRules rules;
  IpcRouter router;
};

// Runs each case through route and checks both the answer and the moment it arrives.
TEST_F(IpcRouterTest, RefusesOrDispatchesEachCall) {
  const std::string refused_page =
      R"({"ok":false,"error":"IPC call refused: the calling page is not part of the application"})";
  const std::string no_name = R"({"ok":false,"error":"IPC call refused: no command name"})";
  struct Case {
    std::string what;
    std::string page;
    std::string message;
    std::string label;
    std::string envelope;  // exactly what goes back to the page
    bool queued;           // answered through the main loop, not before route returns
  };
  const std::vector<Case> cases = {
      {"outside page", "https://example.com/", R"({"key":"run-key","cmd":"whoami"})", "main", refused_page, false},
      {"look-alike origin", "halvore://localhost.example.com/", R"({"key":"run-key","cmd":"whoami"})", "main",
       refused_page, false},
      {"view without address", "", R"({"key":"run-key","cmd":"whoami"})", "main", refused_page, false},
      {"missing key", "halvore://localhost/", R"({"cmd":"whoami"})", "main", refused_page, false},
      {"wrong key", "halvore://localhost/", R"({"key":"other-key","cmd":"whoami"})", "main", refused_page, false},
      {"key not text", "halvore://localhost/", R"({"key":7,"cmd":"whoami"})", "main", refused_page, false},
      {"message not an object", "halvore://localhost/", R"(["run-key","whoami"])", "main", refused_page, false},
      {"message not JSON", "halvore://localhost/", "{key", "main", refused_page, false},
      {"no command name", "halvore://localhost/", R"({"key":"run-key"})", "main", no_name, false},
      {"command name not text", "halvore://localhost/", R"({"key":"run-key","cmd":3})", "main", no_name, false},
      {"command not granted to the window", "halvore://localhost/", R"({"key":"run-key","cmd":"plugin:probe|who"})",
       "capture-overlay-2", R"({"ok":false,"error":"Command plugin:probe|who not allowed by ACL"})", false},
      {"plugin granted, command not", "halvore://localhost/", R"({"key":"run-key","cmd":"plugin:sql|execute"})",
       "capture-overlay-2", R"({"ok":false,"error":"Command plugin:sql|execute not allowed by ACL"})", false},
      {"unknown plugin", "halvore://localhost/", R"({"key":"run-key","cmd":"plugin:nope|x"})", "main",
       R"({"ok":false,"error":"plugin nope not found"})", false},
      {"granted but not registered", "halvore://localhost/", R"({"key":"run-key","cmd":"plugin:probe|missing"})",
       "main", R"({"ok":false,"error":"Command plugin:probe|missing not found"})", false},
      {"unknown command", "halvore://localhost/", R"({"key":"run-key","cmd":"nope"})", "main",
       R"({"ok":false,"error":"Command nope not found"})", false},
      {"granted plugin command", "halvore://localhost/index.html", R"({"key":"run-key","cmd":"plugin:probe|who"})",
       "main", R"({"ok":true,"value":{"label":"main","rules":["https://*"]}})", true},
      {"granted by label pattern", "halvore://localhost#x", R"({"key":"run-key","cmd":"plugin:sql|select"})",
       "capture-overlay-2", R"({"ok":true,"value":"capture-overlay-2"})", true},
      {"core command from any app window", "halvore://localhost/settings?tab=1",
       R"({"key":"run-key","cmd":"whoami","args":{}})", "dashboard",
       R"({"ok":true,"value":{"label":"dashboard","app":true}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sent = std::make_shared<std::vector<std::string>>();
    router.route(c.page, c.message, c.label, std::make_shared<RecordingReply>(sent));
    // Looked at before the loop is drained: a refusal must be there already, and an accepted
    // command must not have answered yet.
    EXPECT_EQ(sent->empty(), c.queued);
    drain_main_loop();
    // Exactly one answer, so this catches a lost reply as well as a second one that arrives
    // through the loop.
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->front(), c.envelope);
  }
}

TEST_F(IpcRouterTest, ArgumentsSentAsTextAreReadOrRefusedWithTheCommandsArgumentError) {
  // The bridge sends the argument object as its own JSON text. Whatever that
  // text holds, a call with the right key gets its command's own answer,
  // never the refusal meant for pages that are not ours.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string what;
    std::string args_text;  // the argument text as the page wrote it
    std::string envelope;
  };
  const std::vector<Case> cases = {
      {"readable text", R"({"anything":[1]})", R"({"ok":true,"value":{"label":"main","app":true}})"},
      {"lone surrogate in an ignored member", R"({"ignored":"a\ud800b"})",
       R"({"ok":false,"error":"invalid args `ignored` for command `whoami`: syntax error while parsing value - )"
       R"(invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 20"})"},
      {"lone low surrogate deep inside a member", R"({"a":1,"list":[{"x":"\udc00"}]})",
       R"({"ok":false,"error":"invalid args `list` for command `whoami`: syntax error while parsing value - )"
       R"(invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 27"})"},
      {"lone surrogate in a member name", R"({"ok":1,"\ud800":2})",
       R"({"ok":false,"error":"invalid args `args` for command `whoami`: syntax error while parsing object key - )"
       R"(invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 16"})"},
      {"nesting past the reader's limit", R"({"deep":)" + deep + "}",
       R"({"ok":false,"error":"invalid args `deep` for command `whoami`: recursion limit exceeded"})"},
      {"not JSON at all", "{",
       R"({"ok":false,"error":"invalid args `args` for command `whoami`: EOF while parsing a value at line 1 column 1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // As a text member, and written into the message in place (the bridge's
    // road for arguments the page wrote as JSON text itself).
    json::Value message = {{"key", "run-key"}, {"cmd", "whoami"}, {"args", c.args_text}, {"bytes", false}};
    // The closing brace belongs to the message, not to the arguments. With "{" as arguments the
    // message ends in "{}", and the expected error still speaks of one character, at column 1.
    const std::string in_place = R"({"key":"run-key","cmd":"whoami","args":)" + c.args_text + "}";
    // Both forms must give the same envelope, columns included, so the router has to count from
    // the start of the arguments and not of the message.
    for (const std::string& text : {json::dump(message), in_place}) {
      auto sent = std::make_shared<std::vector<std::string>>();
      router.route("halvore://localhost/", text, "main", std::make_shared<RecordingReply>(sent));
      drain_main_loop();
      ASSERT_EQ(sent->size(), 1u);
      EXPECT_EQ(sent->front(), c.envelope) << text;
    }
  }
  // In place, a message that does not end after its arguments, or whose
  // head does not read, is not taken for a call of the command.
  const std::vector<std::pair<std::string, std::string>> heads = {
      {R"({"key":"run-key","cmd":"whoami","args":{} x})",
       R"({"ok":false,"error":"invalid args `args` for command `whoami`: trailing characters at line 1 column 4"})"},
      {R"({"key":"other","cmd":"whoami","args":{)",
       R"({"ok":false,"error":"IPC call refused: the calling page is not part of the application"})"},
      {R"({"key":"run-key","args":{)",
       R"({"ok":false,"error":"IPC call refused: the calling page is not part of the application"})"},
  };
  // The first has the right key and a command, so it gets the command's argument error; its
  // arguments are "{} x", with the x at column 4. The second has a wrong key. The third has the
  // right key, but no command before its arguments and no end, and is refused like an outside
  // page.
  for (const auto& [text, envelope] : heads) {
    SCOPED_TRACE(text);
    auto sent = std::make_shared<std::vector<std::string>>();
    router.route("halvore://localhost/", text, "main", std::make_shared<RecordingReply>(sent));
    drain_main_loop();
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->front(), envelope);
  }
}

TEST_F(IpcRouterTest, NamesTheCommandOnTheReply) {
  // The web view side names the command when a call is dropped unanswered.
  auto reply = std::make_shared<RecordingReply>(std::make_shared<std::vector<std::string>>());
  // The message has no "args" member at all, and the command is still named on the reply.
  router.route("halvore://localhost/", R"({"key":"run-key","cmd":"plugin:probe|who"})", "main", reply);
  drain_main_loop();
  // The test holds its own reference to the reply, so the name can be read after the router has
  // let go of it. It is the full name, plugin prefix included.
  EXPECT_EQ(reply->command, "plugin:probe|who");
}

}  // namespace
}  // namespace halvore::shell

// The catalogue queries and the system-prompt request through their
// commands, against the fake service.

#include "provider/catalogue.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "provider_test_support.hpp"

namespace halvore::provider {
namespace {

using testing::Json;

// Runs provider commands by name, as a caller would, but calls their handlers directly instead of
// going through the dispatcher.
class Catalogue : public testing::ProviderTest {
 protected:
  void SetUp() override {
    // The base class must be set up first, because the registration below uses its dependencies.
    ProviderTest::SetUp();
    register_provider_commands(table, deps);
  }
  // The command's answer as compact JSON, or "!{error text}". The commands
  // are registered anew with the settings of the moment.
  std::string call(const std::string& name, const std::string& args = "{}") {
    // The table is a member, so the commands of the latest call stay available for a test to look
    // up afterwards. Pointers found in the earlier table must not be kept across this line.
    table = CommandTable();
    register_provider_commands(table, deps);
    const Command* command = table.find(name);
    if (!command) return "not registered";
    try {
      Invocation inv;
      inv.command = name;
      inv.args = json::parse(args);
      // Reading the arguments can throw before any coroutine exists, and the future rethrows what
      // the coroutine throws. Both end in the same catch, so a test sees refused arguments and
      // failed requests in the same form.
      auto task = command->async(CallContext{}, read_args(*command, inv));
      return json::dump(asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get());
    } catch (const CommandError& e) {
      return std::string("!") + e.what();
    }
  }
  CommandTable table;
};

// A command with the smallest arguments it accepts, and the path under which the fake's answer is
// scripted.
struct Query {
  std::string command;
  std::string args;
  std::string path;
};
const Query MODELS{"fetch_models", "{}", "/api/models"};
const Query PROMPTS{"fetch_prompts", "{}", "/api/prompts"};
const Query ACTIVITY{"get_activity", "{}", "/api/activity"};
// The userPrompt key is required but may be empty; it goes out as user_prompt in the request body.
const Query SYSTEM_PROMPT{"create_system_prompt", R"({"userPrompt":""})", "/api/prompt"};

TEST_F(Catalogue, RequestTable) {
  // The trailing slash shows how each command joins the endpoint and its path: activity drops it,
  // while the other three keep it and so send a target starting with two slashes.
  set_env({{"APP_ENDPOINT", fake.base_url() + "/"}, {"API_ACCESS_KEY", testing::SERVICE_TOKEN}});
  const std::string ct = R"(["Content-Type","application/json"])";
  const std::string auth = R"(["Authorization","Bearer svc-S3CRET-token"])";
  const std::string ids = R"(["machine_id","machine-1234"],["app_version","0.1.31"])";
  struct Case {
    Query query;
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
  };
  // Headers are compared as a JSON array, so their order counts too. Prompts carries no machine or
  // version headers, and activity, the only GET, has no content type.
  const Case cases[] = {
      {MODELS, "POST", "//api/models", "[" + ct + "," + auth + "," + ids + "]", ""},
      {PROMPTS, "POST", "//api/prompts", "[" + ct + "," + auth + "]", ""},
      {ACTIVITY, "GET", "/api/activity", "[" + auth + "," + ids + "]", ""},
      {SYSTEM_PROMPT, "POST", "//api/prompt", "[" + ct + "," + auth + "," + ids + "]", R"({"user_prompt":""})"},
  };
  for (const auto& c : cases) {
    // The result is ignored, because only the request matters here and nothing is scripted for it.
    // The latest recorded request is the one this call made.
    call(c.query.command, c.query.args);
    Json req = fake.requests().back();
    EXPECT_EQ(req["method"], c.method) << c.query.command;
    EXPECT_EQ(req["target"], c.target) << c.query.command;
    EXPECT_EQ(own_headers(req), Json::parse(c.headers)) << c.query.command;
    EXPECT_EQ(req["body"], c.body) << c.query.command;
  }
}

TEST_F(Catalogue, FailureTable) {
  struct Case {
    std::string name;
    std::string reply;
    // Expected texts for models, prompts, activity, system prompt.
    std::array<std::string, 4> errors;
  };
  const std::string both_400 = "Server error (400 Bad Request): ";
  // With both keys in the body, activity takes message and the others take error; an error that is
  // not a string is passed over for message. A body that is not JSON is shown as it is, and an
  // empty one leaves nothing after the colon. A body that breaks off gives the unknown error text.
  // An empty body with a success status fails in parsing instead.
  const Case cases[] = {
      {"both keys",
       R"({"status":400,"body":"{\"error\":\"e\",\"message\":\"m\"}"})",
       {both_400 + "e", both_400 + "e", both_400 + "m", both_400 + "e"}},
      {"error not a string",
       R"({"status":500,"body":"{\"error\":{\"x\":1},\"message\":\"m\"}"})",
       {"Server error (500 Internal Server Error): m", "Server error (500 Internal Server Error): m",
        "Server error (500 Internal Server Error): m", "Server error (500 Internal Server Error): m"}},
      {"not JSON",
       R"({"status":402,"body":"<html>x</html>"})",
       {"Server error (402 Payment Required): <html>x</html>", "Server error (402 Payment Required): <html>x</html>",
        "Server error (402 Payment Required): <html>x</html>", "Server error (402 Payment Required): <html>x</html>"}},
      {"empty",
       R"({"status":404,"body":""})",
       {"Server error (404 Not Found): ", "Server error (404 Not Found): ", "Server error (404 Not Found): ",
        "Server error (404 Not Found): "}},
      {"unreadable",
       R"({"status":503,"pieces":[{"data":"x"}],"cut":true})",
       {"Server error (503 Service Unavailable): Unknown server error",
        "Server error (503 Service Unavailable): Unknown server error",
        "Server error (503 Service Unavailable): Unknown server error",
        "Server error (503 Service Unavailable): Unknown server error"}},
      {"2xx empty",
       R"({"body":""})",
       {"Failed to parse models response: error decoding response body",
        "Failed to parse prompts response: error decoding response body",
        "Failed to parse activity response: error decoding response body",
        "Failed to parse system prompt response: error decoding response body"}},
  };
  // The order must match the four expected texts in each case and the prefixes in the sends list
  // below, since all are read with the same index.
  const Query queries[] = {MODELS, PROMPTS, ACTIVITY, SYSTEM_PROMPT};
  for (const auto& c : cases) {
    for (size_t i = 0; i < 4; ++i) {
      // The fake takes a list of answers, so the single reply is wrapped in an array. It is
      // scripted again for every query because each has its own path.
      fake.script(queries[i].path, Json::array({Json::parse(c.reply)}));
      EXPECT_EQ(call(queries[i].command, queries[i].args), "!" + c.errors[i]) << c.name << " " << queries[i].command;
    }
  }

  const std::string closed = "http://127.0.0.1:" + std::to_string(managed_api::testing::closed_port());
  const std::string sends[] = {"Failed to make models request: ", "Failed to make prompts request: ",
                               "Failed to request activity: ", "Failed to make system prompt request: "};
  for (size_t i = 0; i < 4; ++i) {
    // Nothing listens on this port, so the request is built but cannot be sent.
    set_env({{"APP_ENDPOINT", closed}, {"API_ACCESS_KEY", "t"}});
    EXPECT_EQ(call(queries[i].command, queries[i].args), "!" + sends[i] + "error sending request");
    // An empty endpoint leaves only a path, which is no complete URL, so the failure comes while
    // the request is being built.
    set_env({{"APP_ENDPOINT", ""}, {"API_ACCESS_KEY", "t"}});
    EXPECT_EQ(call(queries[i].command, queries[i].args), "!" + sends[i] + "builder error");
    // A line break cannot be part of a header value, so this token fails in building the request
    // even though the endpoint is reachable.
    set_env({{"APP_ENDPOINT", fake.base_url()}, {"API_ACCESS_KEY", "t\n"}});
    EXPECT_EQ(call(queries[i].command, queries[i].args), "!" + sends[i] + "builder error");
  }
}

TEST_F(Catalogue, ReplyTable) {
  // The fields in the order in which the command writes them. The first case sends them in another
  // order with extra keys, and the answer must still match this text.
  const std::string model =
      R"({"provider":"p","name":"n","id":"i","model":"m","description":"d","modality":"t","isAvailable":true})";
  const std::string bad_models = "!Failed to parse models response: error decoding response body";
  const std::string bad_prompts = "!Failed to parse prompts response: error decoding response body";
  const std::string bad_prompt = "!Failed to parse system prompt response: error decoding response body";
  const std::string prompt = R"({"title":"t","prompt":"p","modelId":"i","modelName":"n"})";
  struct Case {
    Query query;
    std::string body;
    std::string result;
  };
  // Models and prompts are rebuilt from known fields, so extra keys vanish and a missing or null
  // required field is refused. Prompts and the system prompt may also come as arrays, read by
  // position. The total must be a whole number that fits 32 signed bits: -1 passes, while
  // 2147483648 is one above the largest value. A missing last_updated becomes null. Activity
  // accepts any JSON value; of a repeated key the last value stays, so b is 3.
  const Case cases[] = {
      {MODELS,
       R"({"models":[{"isAvailable":true,"extra":1,"modality":"t","description":"d","model":"m","id":"i","name":"n","provider":"p"}],"more":2})",
       "[" + model + "]"},
      {MODELS, R"({"models":[]})", "[]"},
      {MODELS, R"({"models":null})", bad_models},
      {MODELS, R"({})", bad_models},
      {MODELS,
       R"({"models":[{"provider":null,"name":"n","id":"i","model":"m","description":"d","modality":"t","isAvailable":true}]})",
       bad_models},
      {PROMPTS, R"({"prompts":[{"modelName":"n","modelId":"i","prompt":"p","title":"t","x":0}],"total":-1})",
       R"({"prompts":[)" + prompt + R"(],"total":-1,"last_updated":null})"},
      {PROMPTS, R"([[["t","p","i","n"]],3,"2024-01-01"])",
       R"({"prompts":[)" + prompt + R"(],"total":3,"last_updated":"2024-01-01"})"},
      {PROMPTS, R"({"prompts":[],"total":2147483648})", bad_prompts},
      {PROMPTS, R"({"prompts":[],"total":1.5})", bad_prompts},
      {PROMPTS, R"({"prompts":[],"total":"1"})", bad_prompts},
      {PROMPTS, R"({"prompts":[{"title":"t","prompt":"p","modelId":"i"}],"total":1})", bad_prompts},
      {ACTIVITY, R"("just text")", R"("just text")"},
      {ACTIVITY, R"( [1, 2.50, {"b":1,"a":2,"b":3}] )", R"([1,2.5,{"a":2,"b":3}])"},
      {SYSTEM_PROMPT, R"({"system_prompt":"s","prompt_name":"n","x":1})", R"({"prompt_name":"n","system_prompt":"s"})"},
      {SYSTEM_PROMPT, R"(["n","s"])", R"({"prompt_name":"n","system_prompt":"s"})"},
      {SYSTEM_PROMPT, R"({"prompt_name":"n"})", bad_prompt},
      {SYSTEM_PROMPT, R"({"prompt_name":"n","system_prompt":null})", bad_prompt},
  };
  for (const auto& c : cases) {
    // The reply is scripted as raw text, since a parsed JSON value would already have lost the
    // repeated key and the spelling 2.50 before reaching the client.
    fake.script(c.query.path, Json::array({{{"body", c.body}}}));
    EXPECT_EQ(call(c.query.command, c.query.args), c.result) << c.query.command << " " << c.body;
  }
}

TEST_F(Catalogue, MachineIdentifierRules) {
  // Each command gets a valid answer, so a failure below can only come from the machine
  // identifier.
  fake.script(ACTIVITY.path, Json::parse(R"([{"json":{}}])"));
  fake.script(SYSTEM_PROMPT.path, Json::parse(R"([{"json":{"prompt_name":"n","system_prompt":"s"}}])"));
  fake.script(MODELS.path, Json::parse(R"([{"json":{"models":[]}}])"));

  *machine = std::nullopt;
  // The commands differ when there is no identifier: activity and the system prompt refuse, each
  // with its own text, while models goes ahead with an empty header.
  EXPECT_EQ(call(ACTIVITY.command), "!Machine identifier unavailable");
  EXPECT_EQ(call(SYSTEM_PROMPT.command, SYSTEM_PROMPT.args), "!Machine ID unavailable");
  EXPECT_EQ(call(MODELS.command), "[]");
  // Index 2 is the machine header, after the content type and the authorization.
  EXPECT_EQ(own_headers(fake.requests().back())[2], Json::parse(R"(["machine_id",""])"));
  *machine = "";
  // An empty identifier is treated differently from a missing one: activity still refuses, but the
  // system prompt is now sent with an empty header.
  EXPECT_EQ(call(ACTIVITY.command), "!Machine identifier unavailable");
  // Neither of the two activity calls may have reached the service; both were refused before
  // sending.
  EXPECT_EQ(requests_to(ACTIVITY.path).size(), 0u);
  EXPECT_EQ(call(SYSTEM_PROMPT.command, SYSTEM_PROMPT.args), R"({"prompt_name":"n","system_prompt":"s"})");
  EXPECT_EQ(own_headers(fake.requests().back())[2], Json::parse(R"(["machine_id",""])"));
}

TEST_F(Catalogue, ArgumentsAreRead) {
  // The three calls cover a missing key, a number where a string is needed, and an array where a
  // string is needed. Each message names the argument and the command.
  EXPECT_EQ(call("create_system_prompt", "{}"),
            "!invalid args `userPrompt` for command `create_system_prompt`: command create_system_prompt missing "
            "required key userPrompt");
  EXPECT_EQ(call("transcribe_audio", R"({"audioBase64":5})"),
            "!invalid args `audioBase64` for command `transcribe_audio`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call("chat_stream_response", R"({"userMessage":"hi","history":[]})"),
            "!invalid args `history` for command `chat_stream_response`: invalid type: sequence, expected a string");
  EXPECT_TRUE(fake.requests().empty());
  for (const char* name :
       {"secure_storage_get", "secure_storage_save", "secure_storage_remove", "chat_stream_response",
        "transcribe_audio", "fetch_models", "fetch_prompts", "get_activity", "create_system_prompt"}) {
    // The table is the one left by the last call above. The assertion stops the test on a missing
    // name, because the next line uses the pointer.
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->mode, Mode::Async) << name;
  }
}

}  // namespace
}  // namespace halvore::provider

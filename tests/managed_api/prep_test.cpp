// Preparation commands and their records.

#include "managed_api/service_commands.hpp"
#include "service_test_support.hpp"

namespace halvore::managed_api {
namespace {

using testing::Json;
using testing::ServiceTest;

// Runs one of the four commands with a minimal request and returns the
// result written for the front end, or the error text.
struct PrepCommand {
  // Serves both to script the fake service's reply and to build the URL expected in send errors.
  const char* path;
  // Kept per command because research words its two failures differently from the other three.
  const char* send_prefix;
  const char* parse_prefix;
  // Each call makes a new coroutine, so one entry can be run again for every case.
  std::function<asio::awaitable<json::Value>(ServiceDeps)> call;
};

// Gives the four response types one common result so they fit in a single table. The task is taken
// by value, so this coroutine's frame owns it until it is awaited.
template <class Resp>
asio::awaitable<json::Value> as_json(asio::awaitable<Resp> task) {
  co_return json::write(co_await std::move(task));
}

// The order matters: the body and result tables below are matched to it by index, and the strict
// reading test picks entries 0 and 3.
std::vector<PrepCommand> prep_commands() {
  const char* p = "Prep request failed: ";
  const char* q = "Failed to parse prep response: ";
  return {
      {"/v1/prep/chat", p, q,
       [](ServiceDeps d) {
         // From the outside in, the braces are the request, its list of messages, and one message
         // with role "user" and content "hi".
         return as_json(prep_chat_via_backend(d, {{{"user", "hi"}}}));
       }},
      {"/v1/prep/refine", p, q,
       [](ServiceDeps d) {
         return as_json(prep_refine_via_backend(d, {"# doc", "shorter"}));
       }},
      {"/v1/prep/fetch-jd", p, q,
       [](ServiceDeps d) { return as_json(prep_fetch_jd_via_backend(d, {"https://jobs.example/1"})); }},
      {"/v1/prep/research", "Failed to make prep research request: ", "Failed to parse prep research response: ",
       [](ServiceDeps d) {
         // Only one member is set, so the body expected further down also shows the defaults of
         // the other six.
         PrepResearchRequest request;
         request.job_description = "Build things.";
         return as_json(prep_research_via_backend(d, request));
       }},
  };
}

class Prep : public ServiceTest {
 protected:
  // Folds success and failure into one string so that a table can hold either. Exceptions other
  // than CommandError pass through and fail the test.
  std::string outcome(const PrepCommand& c) {
    try {
      return json::dump(run(c.call(deps)));
    } catch (const CommandError& e) {
      return e.what();
    }
  }
};

TEST_F(Prep, FailuresOfEveryCommand) {
  const std::string decode = "error decoding response body";
  for (const auto& c : prep_commands()) {
    // Declared inside the loop because the expected texts contain the current command's prefix.
    struct Case {
      Json response;
      std::string error;
    };
    const Case cases[] = {
        {{{"status", 402}, {"json", {{"error", "x"}}}}, "quota_exceeded"},
        {{{"status", 500}, {"pieces", Json::array({{{"data", "half"}}})}, {"cut", true}},
         "Server error (500 Internal Server Error): Unknown server error"},
        {{{"status", 204}}, c.parse_prefix + decode},
        {{{"body", ""}}, c.parse_prefix + decode},
        {{{"json", {{"model", "m"}}}}, c.parse_prefix + decode},
        {{{"body", "{} trailing"}}, c.parse_prefix + decode},
    };
    for (const auto& k : cases) {
      fake.script(c.path, Json::array({k.response}));
      EXPECT_EQ(outcome(c), k.error) << c.path << " " << k.response.dump();
    }
  }
  std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  // Set only after the first loop, which needs the fake service's address. The two extra slashes
  // must be gone from the reported URL, which is expected as base plus path.
  setenv("APP_ENDPOINT", (base + "//").c_str(), 1);
  for (const auto& c : prep_commands()) {
    EXPECT_EQ(outcome(c), std::string(c.send_prefix) + "error sending request for url (" + base + c.path + ")");
  }
}

TEST_F(Prep, RequestBodiesAndResultsInDeclaredOrder) {
  // Compared as text, so member order counts: company_hint comes after ready_for_materials, where
  // sorting would have put it before confirmed_interview_type. Optional members without a value
  // are written as null, not left out.
  const std::string results[] = {
      R"({"assistant_message":"Tell me about the role.","suggested_interview_type":null,"confirmed_interview_type":null,"ready_for_materials":false,"company_hint":"","model":"fake-model"})",
      R"({"assistant_message":"Done.","prep_markdown":"# Prep","model":"fake-model"})",
      R"({"job_description":"Build things.","source_url":"https://jobs.example/1"})",
      R"({"company":"Acme","role":"Engineer","company_overview":"Makes things.","culture_signals":["calm"],"behavioral_questions":["Tell me about a conflict."],"interview_questions":[{"question":"Why us?","suggested_answer":"Because.","technique":""}],"prep_markdown":"# Acme","model":"fake-model","web_search_used":true})",
  };
  // What each command must send, in the same order as the results above.
  const std::string bodies[] = {
      R"({"messages":[{"role":"user","content":"hi"}]})",
      R"({"prep_markdown":"# doc","instruction":"shorter"})",
      R"({"url":"https://jobs.example/1"})",
      R"({"job_description":"Build things.","resume":"","extra_notes":"","interview_type":"hr","company_hint":"","use_web_search":true,"user_intent":""})",
  };
  auto commands = prep_commands();
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(outcome(commands[i]), results[i]);
    Json req = fake.requests().back();
    EXPECT_EQ(req["path"], commands[i].path);
    EXPECT_EQ(req["body"], bodies[i]);
    // Counted rather than looked up, so a header sent twice fails just like a missing one.
    int content_types = 0;
    for (const auto& h : req["headers"]) content_types += h[0] == "Content-Type";
    EXPECT_EQ(content_types, 1);
  }
}

TEST_F(Prep, ReplyRecordsReadStrictly) {
  // Copies of the table entries. The cases below point to them, so they have to outlive the loop.
  const auto chat = prep_commands()[0];
  // A research reply may leave out interview_questions, which becomes [], and web_search_used,
  // which becomes false. The strictness reaches into nested values: a question without its
  // remaining members, or a null in a list of strings, fails the whole reply.
  const auto research = prep_commands()[3];
  struct Case {
    const PrepCommand* command;
    std::string body;
    std::string result;  // "" means the parse failure
  };
  // For chat, unknown members are skipped and an optional member may be null or absent.
  // company_hint may be absent but not null, since it is a plain string with a default. A repeated
  // member fails. An array is read by position in declared order, so six values work while ["a"]
  // lacks required ones. Blanks around the document are accepted.
  const Case cases[] = {
      {&chat,
       R"({"assistant_message":"a","suggested_interview_type":null,"ready_for_materials":true,"model":"m","x":[1]})",
       R"({"assistant_message":"a","suggested_interview_type":null,"confirmed_interview_type":null,"ready_for_materials":true,"company_hint":"","model":"m"})"},
      {&chat, R"(["a","t1",null,false,"h","m"])",
       R"({"assistant_message":"a","suggested_interview_type":"t1","confirmed_interview_type":null,"ready_for_materials":false,"company_hint":"h","model":"m"})"},
      {&chat, R"({"assistant_message":"a","ready_for_materials":true,"company_hint":null,"model":"m"})", ""},
      {&chat, R"({"assistant_message":"a","ready_for_materials":true,"model":"m","model":"n"})", ""},
      {&chat, " \r\n\t{\"assistant_message\":\"a\",\"ready_for_materials\":true,\"model\":\"m\"} \n",
       R"({"assistant_message":"a","suggested_interview_type":null,"confirmed_interview_type":null,"ready_for_materials":true,"company_hint":"","model":"m"})"},
      {&chat, R"(["a"])", ""},
      {&research,
       R"({"company":"c","role":"r","company_overview":"o","culture_signals":[],"behavioral_questions":[],"prep_markdown":"p","model":"m"})",
       R"({"company":"c","role":"r","company_overview":"o","culture_signals":[],"behavioral_questions":[],"interview_questions":[],"prep_markdown":"p","model":"m","web_search_used":false})"},
      {&research,
       R"({"company":"c","role":"r","company_overview":"o","culture_signals":[],"behavioral_questions":[],"interview_questions":[{"question":"q"}],"prep_markdown":"p","model":"m"})",
       ""},
      {&research,
       R"({"company":"c","role":"r","company_overview":"o","culture_signals":[null],"behavioral_questions":[],"prep_markdown":"p","model":"m"})",
       ""},
  };
  for (const auto& c : cases) {
    fake.script(c.command->path, Json::array({{{"body", c.body}}}));
    // An empty string can stand for the parse failure because a successful result is at least a
    // JSON document.
    std::string expected =
        c.result.empty() ? std::string(c.command->parse_prefix) + "error decoding response body" : c.result;
    EXPECT_EQ(outcome(*c.command), expected) << c.body;
  }
}

// Arguments from the front end go through the same record reader.
TEST(PrepRecords, ArgumentForms) {
  // The return type is spelled out because the text of e.what() must be copied before the
  // exception is gone; a deduced const char* would point into it. "" means the record was read.
  auto research_error = [](const char* text) -> std::string {
    try {
      json::read<PrepResearchRequest>(json::to_generic(json::parse(text)));
    } catch (const json::Error& e) {
      return e.what();
    }
    return "";
  };
  // A short array is enough when the missing positions have defaults; only job_description has
  // none.
  EXPECT_EQ(
      json::dump(json::write(json::read<PrepResearchRequest>(json::parse(R"(["jd"])")))),
      R"({"job_description":"jd","resume":"","extra_notes":"","interview_type":"hr","company_hint":"","use_web_search":true,"user_intent":""})");
  EXPECT_EQ(research_error("[]"), "invalid length 0, expected struct PrepResearchRequest with 7 elements");
  // Eight values for seven members: extra positions are refused, unlike unknown names in an
  // object.
  EXPECT_EQ(research_error(R"(["a","","","hr","",true,"",""])"), "invalid length 8, expected fewer elements in array");
  // A default applies to an absent member only; an explicit null is a type error.
  EXPECT_EQ(research_error(R"({"job_description":"a","resume":null})"), "invalid type: null, expected a string");
  EXPECT_EQ(research_error(R"({"job_description":"a","use_web_search":"x"})"),
            R"(invalid type: string "x", expected a boolean)");
  // Names are matched by exact case. Job_description counts as an unknown member and is skipped,
  // which leaves the required one missing.
  EXPECT_EQ(research_error(R"({"Job_description":"a"})"), "missing field `job_description`");
  // job_description is missing here too, but the wrong type is met first, while the members are
  // being read. Missing ones are reported after that.
  EXPECT_EQ(research_error(R"({"resume":5})"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(research_error(R"("jd")"), R"(invalid type: string "jd", expected struct PrepResearchRequest)");

  auto chat_error = [](const char* text) -> std::string {
    try {
      json::read<PrepChatRequest>(json::parse(text));
    } catch (const json::Error& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(chat_error(R"({"messages":[]})"), "");
  // A nested message may also be given by position: role, then content.
  EXPECT_EQ(chat_error(R"({"messages":[["user","hi"]]})"), "");
  EXPECT_EQ(chat_error(R"({"messages":["hi"]})"), R"(invalid type: string "hi", expected struct PrepChatMessage)");
  EXPECT_EQ(chat_error(R"({"messages":[{"role":"user"}]})"), "missing field `content`");
  // Both members are absent, and the first in declared order is the one named.
  EXPECT_EQ(chat_error(R"({"messages":[{}]})"), "missing field `role`");
}

}  // namespace
}  // namespace halvore::managed_api

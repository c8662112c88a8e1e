/*
 * Sends commands through the whole path: a handler is registered in a CommandTable, an Invocation
 * with JSON arguments goes through a Dispatcher on a Runtime, and the Answer comes back through a
 * callback. Most handlers echo the arguments they were given, so the expected text shows how each
 * key was read or why it was refused. Other tests cover the table's JSON description of itself,
 * failures raised by handlers, calls that overlap, and blocking work awaited from a coroutine.
 * Handlers must be registered before the call that names them.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include <asio/steady_timer.hpp>

#include "lib/runtime.hpp"

namespace halvore {
namespace {

// Carries no field list of its own, unlike the argument records below; the Record specialization
// supplies it from outside.
struct Sample {
  std::string name;
  uint32_t count = 0;
};

}  // namespace

namespace json {
// A specialization has to be declared in the template's own namespace, so the unnamed namespace is
// closed and reopened around it. It must also stand before the first use that reads or writes a
// Sample. The name given here turns up in "expected struct Sample" and "record:Sample".
template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{field("name", &Sample::name), field("count", &Sample::count)};
};
}  // namespace json

namespace {

// Runs one call through a dispatcher and returns its answer.
class DispatchFixture : public ::testing::Test {
 protected:
  Runtime runtime{2};
  CommandTable table;

  // Turns the callback interface into a plain return value: resolve fills a promise and this
  // thread waits on its future. The callback holds the promise by reference, so this function must
  // not return before the answer has come.
  Answer call(const std::string& name, const std::string& args_json, bool bytes = false) {
    std::promise<Answer> promise;
    Invocation inv;
    inv.command = name;
    inv.args = json::parse(args_json);
    inv.bytes_payload = bytes;
    inv.resolve = [&promise](Answer a) { promise.set_value(std::move(a)); };
    Dispatcher dispatcher(table, runtime);
    // An unknown name makes dispatch return false, and the "not found" text is then built here, by
    // the fixture. Tests that compare that text check the refusal, not the dispatcher's wording.
    if (!dispatcher.dispatch(std::move(inv))) return Answer::failure("Command " + name + " not found");
    // Taking the future after dispatch loses nothing: if resolve has already run, the value is
    // waiting in the promise's shared state.
    auto future = promise.get_future();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return an Answer.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }
};

// Argument records of the test commands.
struct MoveArgs {
  // Declared before step, and listed first in record_fields, so a call with both keys wrong is
  // reported for direction.
  std::string direction;
  int32_t step = 0;
  static constexpr std::string_view record_name = "MoveArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("direction", &MoveArgs::direction), json::field("step", &MoveArgs::step)};
  }
};
// Pairs a required key with an optional one: without height the call fails, while an absent or
// null width is read as no value.
struct HeightArgs {
  uint32_t height = 0;
  std::optional<uint32_t> width;
  static constexpr std::string_view record_name = "HeightArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("height", &HeightArgs::height), json::field("width", &HeightArgs::width)};
  }
};
struct PathArgs {
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "PathArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("path", &PathArgs::path)}; }
};
struct ActiveArgs {
  std::optional<bool> active;
  static constexpr std::string_view record_name = "ActiveArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("active", &ActiveArgs::active)}; }
};
// The JSON key is relativePaths while the member is relative_paths; errors name the JSON key.
struct ListArgs {
  std::vector<std::string> relative_paths;
  static constexpr std::string_view record_name = "ListArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("relativePaths", &ListArgs::relative_paths)}; }
};
// A json::Value accepts null as a real value, yet the key is still required: {"requestBody":null}
// echoes [null], whereas {} is an error.
struct AnyArgs {
  json::Value request_body;
  static constexpr std::string_view record_name = "AnyArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("requestBody", &AnyArgs::request_body)}; }
};
// The nested Sample may be sent as an object or as an array in field order: ["x",3] reads as name
// x, count 3.
struct RecordArgs {
  Sample request;
  static constexpr std::string_view record_name = "RecordArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("request", &RecordArgs::request)}; }
};
struct TagArgs {
  std::string tag;
  static constexpr std::string_view record_name = "TagArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("tag", &TagArgs::tag)}; }
};
struct KeyArgs {
  std::string key;
  static constexpr std::string_view record_name = "KeyArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("key", &KeyArgs::key)}; }
};

// Echoes what it received field by field, so a test sees absent ("<none>")
// versus present.
template <class A>
json::Value echo_all(const A& a) {
  json::Value out = json::Value::array();
  json::internal::for_each_field<A>(
      [&](const auto& spec, auto) {
        const auto& value = a.*(spec.member);
        using M = std::remove_cvref_t<decltype(value)>;
        // Decided at compile time, because `*value` would not compile for a member such as
        // uint32_t. An empty optional becomes the marker text, which keeps it apart from a
        // json::Value that holds null.
        if constexpr (json::internal::IsOptional<M>::value) {
          out.push_back(value ? json::write(*value) : json::Value("<none>"));
        } else {
          out.push_back(json::write(value));
        }
      },
      json::internal::FieldIndices<A>{});
  return out;
}

// Checks, one key at a time, what each field type accepts and the exact error text for what it
// refuses.
TEST_F(DispatchFixture, ReadsArgumentsAsTheTableSays) {
  // The pointer exists only so that A can be deduced from the argument; it is null and never read.
  auto add = [this]<class A>(std::string name, A*) {
    table.add_sync<A>(std::move(name), [](CallContext&, const A& a) { return echo_all(a); });
  };
  add("move_window", static_cast<MoveArgs*>(nullptr));
  add("set_window_height", static_cast<HeightArgs*>(nullptr));
  add("open_dashboard", static_cast<PathArgs*>(nullptr));
  add("ensure_keyboard_focus", static_cast<ActiveArgs*>(nullptr));
  add("take_list", static_cast<ListArgs*>(nullptr));
  add("take_any", static_cast<AnyArgs*>(nullptr));
  add("take_record", static_cast<RecordArgs*>(nullptr));

  struct Case {
    std::string command, args, expected;  // expected: result JSON or "!" + error text
  };
  // The numbers sit on the edges of the types: 2147483648 is one above the i32 maximum, 4294967295
  // is the largest u32 and 4294967296 is one too many. A whole number out of range is an "invalid
  // value", while 1.5, a string or null is an "invalid type". Keys the record does not list are
  // ignored.
  const std::vector<Case> cases = {
      {"open_dashboard", "{}", R"(["<none>"])"},
      {"open_dashboard", R"({"path":null})", R"(["<none>"])"},
      {"open_dashboard", R"({"path":"/dashboard/chats"})", R"(["/dashboard/chats"])"},
      {"move_window", R"({"direction":"up"})",
       "!invalid args `step` for command `move_window`: command move_window missing required key step"},
      {"move_window", R"({"step":3})",
       "!invalid args `direction` for command `move_window`: command move_window missing required key direction"},
      {"move_window", R"({"direction":"up","step":-12})", R"(["up",-12])"},
      {"move_window", R"({"direction":"up","step":2147483648})",
       "!invalid args `step` for command `move_window`: invalid value: integer `2147483648`, expected i32"},
      {"set_window_height", R"({"height":-1})",
       "!invalid args `height` for command `set_window_height`: invalid value: integer `-1`, expected u32"},
      {"set_window_height", R"({"height":1.5})",
       "!invalid args `height` for command `set_window_height`: invalid type: floating point `1.5`, expected u32"},
      {"set_window_height", R"({"height":4294967296})",
       "!invalid args `height` for command `set_window_height`: invalid value: integer `4294967296`, expected u32"},
      {"set_window_height", R"({"height":"5"})",
       "!invalid args `height` for command `set_window_height`: invalid type: string \"5\", expected u32"},
      {"set_window_height", R"({"height":null})",
       "!invalid args `height` for command `set_window_height`: invalid type: null, expected u32"},
      {"set_window_height", R"({"height":300,"unknown":true})", R"([300,"<none>"])"},
      {"set_window_height", R"({"height":4294967295,"width":null})", R"([4294967295,"<none>"])"},
      {"ensure_keyboard_focus", "{}", R"(["<none>"])"},
      {"ensure_keyboard_focus", R"({"active":"yes"})",
       "!invalid args `active` for command `ensure_keyboard_focus`: invalid type: string \"yes\", expected a boolean"},
      {"take_list", R"({"relativePaths":["a.md","b/c.md"]})", R"([["a.md","b/c.md"]])"},
      {"take_list", R"({"relativePaths":"a.md"})",
       "!invalid args `relativePaths` for command `take_list`: invalid type: string \"a.md\", expected a sequence"},
      {"take_any", R"({"requestBody":null})", "[null]"},
      {"take_any", "{}",
       "!invalid args `requestBody` for command `take_any`: command take_any missing required key "
       "requestBody"},
      {"take_record", R"({"request":{"name":"x","count":2,"extra":1}})", R"([{"name":"x","count":2}])"},
      {"take_record", R"({"request":["x",3]})", R"([{"name":"x","count":3}])"},
      {"take_record", R"({"request":{"name":"x"}})",
       "!invalid args `request` for command `take_record`: missing field `count`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    Answer a = call(c.command, c.args);
    // The leading "!" marks an expected failure and is cut off before the texts are compared.
    if (c.expected.starts_with('!')) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.expected.substr(1));
    } else {
      ASSERT_TRUE(a.ok) << a.error;
      // Comparing dumped text makes the order of members count as well as their values.
      EXPECT_EQ(json::dump(a.value), c.expected);
    }
  }
}

// A record with a field of every kind the table can name.
struct EveryKind {
  std::string text;
  bool flag = false;
  uint32_t u = 0;
  int32_t i = 0;
  uint64_t big = 0;
  int64_t signed_big = 0;
  float ratio = 0;
  double exact = 0;
  // Takes whatever JSON was sent, unconverted, so its members must come back in the order of the
  // request and not sorted.
  json::Value body;
  std::vector<std::string> names;
  std::map<std::string, uint32_t> counts;
  Sample sample;
  // Both optional and nested: the list may be left out, but once it is sent each Sample in it must
  // be complete.
  std::optional<std::vector<Sample>> samples;
  static constexpr std::string_view record_name = "EveryKind";
  static constexpr auto record_fields() {
    // This order decides three things at once: which wrong key is reported first, the order of the
    // echo, and the order of "args" in the table's description.
    return std::tuple{json::field("text", &EveryKind::text),
                      json::field("flag", &EveryKind::flag),
                      json::field("u", &EveryKind::u),
                      json::field("i", &EveryKind::i),
                      json::field("big", &EveryKind::big),
                      json::field("signedBig", &EveryKind::signed_big),
                      json::field("ratio", &EveryKind::ratio),
                      json::field("exact", &EveryKind::exact),
                      json::field("body", &EveryKind::body),
                      json::field("names", &EveryKind::names),
                      json::field("counts", &EveryKind::counts),
                      json::field("sample", &EveryKind::sample),
                      json::field("samples", &EveryKind::samples)};
  }
};

// Checks which error wins when several keys are wrong, and that sync and async commands read their
// arguments alike.
TEST_F(DispatchFixture, ReaderTakesFieldsInDeclaredOrder) {
  table.add_sync<MoveArgs>("move_window", [](CallContext&, const MoveArgs& a) { return echo_all(a); });
  table.add_sync<EveryKind>("every_kind", [](CallContext&, const EveryKind& a) { return echo_all(a); });
  table.add_async<HeightArgs>("later",
                              [](CallContext, HeightArgs a) -> asio::awaitable<json::Value> { co_return echo_all(a); });
  // Holds every key but the optional samples; cases that need it drop the closing brace and append
  // the key. 5000000000 does not fit in 32 bits, so it proves the 64-bit fields, and 0.25 and 1.5
  // are exact in binary, so they print back unchanged.
  const std::string every =
      R"({"text":"t","flag":true,"u":1,"i":-1,"big":5000000000,"signedBig":-5000000000,"ratio":0.25,"exact":1.5,)"
      R"("body":{"b":1,"a":[2]},"names":["x"],"counts":{"k":3},"sample":{"name":"s","count":1}})";

  struct Case {
    std::string command, args, expected;  // expected: result JSON or "!" + error text
    // Last and defaulted, so only the case that sends a bytes payload has to name it.
    bool bytes = false;
  };
  // The every_kind failures stop at the key under test and leave out the later ones. That works
  // because reading ends at the first bad field: with "big":-1 the error names big, although
  // signedBig and the rest are missing too.
  const std::vector<Case> cases = {
      // Several wrong: the first in declared order wins, whatever the sent order.
      {"move_window", R"({"step":"x"})",
       "!invalid args `direction` for command `move_window`: command move_window missing required key direction"},
      {"move_window", R"({"step":"x","direction":5})",
       "!invalid args `direction` for command `move_window`: invalid type: integer `5`, expected a string"},
      {"move_window", R"({"direction":"up","step":true})",
       "!invalid args `step` for command `move_window`: invalid type: boolean `true`, expected i32"},
      // Not an object: every key is missing.
      {"move_window", "[\"up\",1]",
       "!invalid args `direction` for command `move_window`: command move_window missing required key direction"},
      {"move_window", "null",
       "!invalid args `direction` for command `move_window`: command move_window missing required key direction"},
      // A repeated key: the last one counts.
      {"move_window", R"({"direction":"up","step":1,"step":2})", R"(["up",2])"},
      {"move_window", "{}",
       "!invalid args `direction` for command `move_window`: command move_window expected a value for key direction "
       "but the IPC call used a bytes payload",
       true},
      // Any JSON is taken as sent: members keep their order.
      {"every_kind", every,
       R"(["t",true,1,-1,5000000000,-5000000000,0.25,1.5,{"b":1,"a":[2]},["x"],{"k":3},{"name":"s","count":1},)"
       R"("<none>"])"},
      {"every_kind", every.substr(0, every.size() - 1) + R"(,"samples":[["a",1],{"name":"b","count":2}]})",
       R"(["t",true,1,-1,5000000000,-5000000000,0.25,1.5,{"b":1,"a":[2]},["x"],{"k":3},{"name":"s","count":1},)"
       R"([{"name":"a","count":1},{"name":"b","count":2}]])"},
      {"every_kind", every.substr(0, every.size() - 1) + R"(,"samples":[{"name":"b"}]})",
       "!invalid args `samples` for command `every_kind`: missing field `count`"},
      {"every_kind", R"({"text":"t","flag":true,"u":1,"i":-1,"big":-1})",
       "!invalid args `big` for command `every_kind`: invalid value: integer `-1`, expected u64"},
      {"every_kind", R"({"text":"t","flag":true,"u":1,"i":-1,"big":1,"signedBig":1,"ratio":"x"})",
       "!invalid args `ratio` for command `every_kind`: invalid type: string \"x\", expected f32"},
      {"every_kind",
       R"({"text":"t","flag":true,"u":1,"i":-1,"big":1,"signedBig":1,"ratio":1,"exact":1,"body":1,)"
       R"("names":[1]})",
       "!invalid args `names` for command `every_kind`: invalid type: integer `1`, expected a string"},
      {"every_kind",
       R"({"text":"t","flag":true,"u":1,"i":-1,"big":1,"signedBig":1,"ratio":1,"exact":1,"body":1,)"
       R"("names":[],"counts":[]})",
       "!invalid args `counts` for command `every_kind`: invalid type: sequence, expected a map"},
      {"every_kind",
       R"({"text":"t","flag":true,"u":1,"i":-1,"big":1,"signedBig":1,"ratio":1,"exact":1,"body":1,)"
       R"("names":[],"counts":{},"sample":"s"})",
       "!invalid args `sample` for command `every_kind`: invalid type: string \"s\", expected struct Sample"},
      // Async commands read the same way.
      {"later", R"({"height":7,"width":null})", R"([7,"<none>"])"},
      {"later", R"({"width":7})",
       "!invalid args `height` for command `later`: command later missing required key height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    Answer a = call(c.command, c.args, c.bytes);
    if (c.expected.starts_with('!')) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.expected.substr(1));
    } else {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(json::dump(a.value), c.expected);
    }
  }
}

// Needs no Runtime or Dispatcher: the description comes from the argument types given at
// registration, and no handler is run.
TEST(CommandTableDescribe, ListsCommandsByNameWithTheirKinds) {
  CommandTable commands;
  CommandTable plugins;
  commands.add_sync<EveryKind>("every_kind", [](CallContext&, const EveryKind&) { return json::Value(nullptr); });
  commands.add_async<HeightArgs>("set_window_height",
                                 [](CallContext, HeightArgs) -> asio::awaitable<json::Value> { co_return nullptr; });
  // Registered without an argument type, so it is listed with an empty "args".
  commands.add_sync("get_app_version", [](CallContext&) { return json::Value("x"); });
  plugins.add_sync<AnyArgs>("plugin:x|y", [](CallContext&, const AnyArgs&) { return json::Value(nullptr); });

  // The tables are merged and sorted by name, not listed in turn: "plugin:x|y" from the second
  // table lands between get_app_version and set_window_height. An optional field reports its inner
  // kind plus a flag, so width is "u32" with optional true. Nothing tells async commands from sync
  // ones.
  EXPECT_EQ(json::dump(describe_tables({&commands, &plugins})),
            R"({"commands":[)"
            R"({"name":"every_kind","args":[{"key":"text","kind":"text","optional":false},)"
            R"({"key":"flag","kind":"bool","optional":false},{"key":"u","kind":"u32","optional":false},)"
            R"({"key":"i","kind":"i32","optional":false},{"key":"big","kind":"u64","optional":false},)"
            R"({"key":"signedBig","kind":"i64","optional":false},{"key":"ratio","kind":"f32","optional":false},)"
            R"({"key":"exact","kind":"f64","optional":false},{"key":"body","kind":"any","optional":false},)"
            R"({"key":"names","kind":"list<text>","optional":false},)"
            R"({"key":"counts","kind":"map<u32>","optional":false},)"
            R"({"key":"sample","kind":"record:Sample","optional":false},)"
            R"({"key":"samples","kind":"list<record:Sample>","optional":true}]},)"
            R"({"name":"get_app_version","args":[]},)"
            R"({"name":"plugin:x|y","args":[{"key":"requestBody","kind":"any","optional":false}]},)"
            R"({"name":"set_window_height","args":[{"key":"height","kind":"u32","optional":false},)"
            R"({"key":"width","kind":"u32","optional":true}]}]})");
  // A single table describes itself in the same shape, with its own commands only.
  EXPECT_EQ(json::dump(plugins.describe()),
            R"({"commands":[{"name":"plugin:x|y","args":[{"key":"requestBody","kind":"any","optional":false}]}]})");
}

TEST_F(DispatchFixture, NamesMatchExactlyAndBytesPayloadsAreRefused) {
  // Supplies get_app_version and check_system_audio_access, which this test calls without
  // registering them.
  register_builtin_commands(table);
  // The build's version, as CMake's project() gives it.
  EXPECT_EQ(call("get_app_version", "{}").value, HALVORE_PROJECT_VERSION);
  // The same letters in upper case find nothing, so lookup is case-sensitive.
  Answer upper = call("GET_APP_VERSION", "{}");
  EXPECT_EQ(upper.error, "Command GET_APP_VERSION not found");

  table.add_sync<KeyArgs>("needs_key", [](CallContext&, const KeyArgs&) { return json::Value(nullptr); });
  // The arguments are `{}` here as well, but the bytes flag changes the reason given from a
  // missing key to a payload of the wrong sort.
  EXPECT_EQ(call("needs_key", "{}", true).error,
            "invalid args `key` for command `needs_key`: command needs_key expected a value for key key but the IPC "
            "call used a bytes payload");
  // A command without parameters never looks at the payload.
  EXPECT_TRUE(call("check_system_audio_access", "{}", true).ok);
}

// CommandError and an ordinary std::runtime_error are both answered with their bare message, with
// no prefix, whether thrown in a sync handler or in a coroutine.
TEST_F(DispatchFixture, CommandFailuresAreAnsweredAsTheirText) {
  table.add_sync("fails", [](CallContext&) -> json::Value { throw CommandError("Failed to x: y"); });
  table.add_sync("throws", [](CallContext&) -> json::Value { throw std::runtime_error("boom"); });
  // The co_return is never reached, but it makes the lambda a coroutine; without it the body would
  // run as a plain function and throw during the call itself, not while being awaited.
  table.add_async("fails_later", [](CallContext) -> asio::awaitable<json::Value> {
    throw CommandError("quota_exceeded");
    co_return nullptr;
  });
  EXPECT_EQ(call("fails", "{}").error, "Failed to x: y");
  EXPECT_EQ(call("throws", "{}").error, "boom");
  EXPECT_EQ(call("fails_later", "{}").error, "quota_exceeded");
}

TEST_F(DispatchFixture, AsyncCommandsRunConcurrentlyAndAnswerTheirOwnCall) {
  // The first call waits for the second: both must be in flight at once.
  auto gate = std::make_shared<std::promise<void>>();
  // get_future may be called only once, while a shared_future can be copied into the handler and
  // polled by every call. The gate itself is shared so that it lives as long as the "open"
  // handler.
  auto opened = gate->get_future().share();
  table.add_async<TagArgs>("wait", [opened](CallContext, TagArgs a) -> asio::awaitable<json::Value> {
    std::string tag = a.tag;
    // Only the call tagged "first" waits; another tag goes straight to its answer.
    if (tag == "first") {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer t(ex);
      // Polls with a zero timeout and sleeps on a timer, because a blocking wait on the future
      // would hold a runtime thread that the other calls may need.
      while (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // Has to be set again each round: a timer whose expiry has passed completes its next wait
        // at once, and the loop would spin.
        t.expires_after(std::chrono::milliseconds(5));
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    co_return tag;
  });
  table.add_async("open", [gate](CallContext) -> asio::awaitable<json::Value> {
    // A promise can be set only once, so a second "open" call would throw.
    gate->set_value();
    co_return nullptr;
  });

  // Declared ahead of the invocation because resolve refers to it; it has to stay alive until the
  // first answer arrives.
  std::promise<Answer> first;
  Dispatcher d(table, runtime);
  Invocation inv{"wait", json::parse(R"({"tag":"first"})"), false, {}, [&](Answer a) { first.set_value(a); }};
  // dispatch has to return while the handler is still waiting; otherwise the "open" call below,
  // which ends that wait, would never be sent.
  ASSERT_TRUE(d.dispatch(std::move(inv)));
  // Goes through a dispatcher of its own that shares the table and runtime, and is answered while
  // the first call is still held back.
  EXPECT_EQ(call("wait", R"({"tag":"second"})").value, "second");
  EXPECT_TRUE(call("open", "{}").ok);
  auto f = first.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The answer must carry the tag of its own call, although the second call finished earlier.
  EXPECT_EQ(f.get().value, "first");
}

}  // namespace
}  // namespace halvore

namespace halvore {
namespace {

// Blocking work whose callable owns strings and whose result is a string: the
// shape that once freed memory twice under g++ 12.
TEST(Runtime, BlockingWorkWithOwningCapturesAndResults) {
  Runtime runtime{2};
  std::promise<std::string> done;
  // The lambda captures nothing and takes the runtime and promise as parameters. Its closure is a
  // temporary that is gone once spawn returns, so a resumed coroutine could not use captures,
  // whereas parameters live in the coroutine's frame.
  runtime.spawn([](Runtime& rt, std::promise<std::string>& out) -> asio::awaitable<void> {
    std::string acc;
    for (int i = 0; i < 50; ++i) {
      // Forty extra characters push the string past the usual small-string buffer, so it owns heap
      // memory and a double free would have something to hit.
      std::string a = "left-" + std::to_string(i) + std::string(40, 'x');
      std::string b = "right";
      // Callables are named before co_await: g++ 12 mishandles closures
      // built inside a co_await expression.
      auto join = [a, b] { return a + b; };
      std::string r = co_await rt.blocking(std::move(join));
      // Keeps only "left" of each result, which is enough to show that the returned string arrived
      // intact.
      acc += r.substr(0, 4);
      // Covers work that returns nothing while its callable still owns a string.
      auto touch = [a] { (void)a.size(); };
      co_await rt.blocking(std::move(touch));
    }
    try {
      // An exception thrown inside blocking work has to come out of the co_await, where the
      // coroutine can catch it.
      auto fail = []() -> int { throw std::runtime_error("inner failure"); };
      co_await rt.blocking(std::move(fail));
    } catch (const std::runtime_error& e) {
      acc += e.what();
    }
    out.set_value(acc);
  }(runtime, done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Fifty times "left" and then the caught message: 200 + 13 characters. The leading string has
  // length 50 * 0, so it adds nothing.
  EXPECT_EQ(
      f.get(), std::string(50 * 0, ' ') + [] {
        std::string s;
        for (int i = 0; i < 50; ++i) s += "left";
        return s + "inner failure";
      }());
}

}  // namespace
}  // namespace halvore

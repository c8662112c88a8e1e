#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <asio/steady_timer.hpp>

#include "lib/runtime.hpp"

namespace halvore {
namespace {

struct Sample {
  std::string name;
  uint32_t count = 0;
};

}  // namespace

namespace json {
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

  Answer call(const std::string& name, const std::string& args_json, bool bytes = false) {
    std::promise<Answer> promise;
    Invocation inv;
    inv.command = name;
    inv.args = json::parse(args_json);
    inv.bytes_payload = bytes;
    inv.resolve = [&promise](Answer a) { promise.set_value(std::move(a)); };
    Dispatcher dispatcher(table, runtime);
    if (!dispatcher.dispatch(std::move(inv))) return Answer::failure("Command " + name + " not found");
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }
};

// Echoes what it received, so a test sees absent (null) versus present.
json::Value echo_all(const Command& c, const Args& a) {
  json::Value out = json::Value::array();
  for (size_t i = 0; i < c.params.size(); ++i) {
    if (!a.has(i)) {
      out.push_back("<none>");
      continue;
    }
    switch (c.params[i].kind) {
      case Kind::Text: out.push_back(a.text(i)); break;
      case Kind::Bool: out.push_back(a.boolean(i)); break;
      case Kind::U32: out.push_back(a.u32(i)); break;
      case Kind::I32: out.push_back(a.i32(i)); break;
      case Kind::TextList: out.push_back(a.text_list(i)); break;
      case Kind::Any: out.push_back(a.any(i)); break;
      case Kind::Record: out.push_back(json::write(a.record<Sample>(i))); break;
    }
  }
  return out;
}

TEST_F(DispatchFixture, ReadsArgumentsAsTheTableSays) {
  auto add = [this](std::string name, std::vector<Param> params) {
    auto params_copy = params;
    table.add_sync(name, std::move(params), [params_copy, name](CallContext&, const Args& a) {
      Command c{name, Mode::Sync, params_copy, {}, {}};
      return echo_all(c, a);
    });
  };
  add("move_window", {text_param("direction"), i32_param("step")});
  add("set_window_height", {u32_param("height"), u32_param("width", true)});
  add("open_dashboard", {text_param("path", true)});
  add("ensure_keyboard_focus", {bool_param("active", true)});
  add("take_list", {text_list_param("relativePaths")});
  add("take_any", {any_param("requestBody")});
  add("take_record", {record_param<Sample>("request")});

  struct Case {
    std::string command, args, expected;  // expected: result JSON or "!" + error text
  };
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
      {"take_any", "{}", "!invalid args `requestBody` for command `take_any`: command take_any missing required key "
                         "requestBody"},
      {"take_record", R"({"request":{"name":"x","count":2,"extra":1}})", R"([{"name":"x","count":2}])"},
      {"take_record", R"({"request":["x",3]})", R"([{"name":"x","count":3}])"},
      {"take_record", R"({"request":{"name":"x"}})",
       "!invalid args `request` for command `take_record`: missing field `count`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    Answer a = call(c.command, c.args);
    if (c.expected.starts_with('!')) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.expected.substr(1));
    } else {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(json::dump(a.value), c.expected);
    }
  }
}

TEST_F(DispatchFixture, NamesMatchExactlyAndBytesPayloadsAreRefused) {
  register_builtin_commands(table);
  // The build's version, as CMake's project() gives it.
  EXPECT_EQ(call("get_app_version", "{}").value, HALVORE_PROJECT_VERSION);
  Answer upper = call("GET_APP_VERSION", "{}");
  EXPECT_EQ(upper.error, "Command GET_APP_VERSION not found");

  table.add_sync("needs_key", {text_param("key")}, [](CallContext&, const Args&) { return json::Value(nullptr); });
  EXPECT_EQ(call("needs_key", "{}", true).error,
            "invalid args `key` for command `needs_key`: command needs_key expected a value for key key but the IPC "
            "call used a bytes payload");
  // A command without parameters never looks at the payload.
  EXPECT_TRUE(call("check_system_audio_access", "{}", true).ok);
}

TEST_F(DispatchFixture, CommandFailuresAreAnsweredAsTheirText) {
  table.add_sync("fails", {}, [](CallContext&, const Args&) -> json::Value { throw CommandError("Failed to x: y"); });
  table.add_sync("throws", {}, [](CallContext&, const Args&) -> json::Value { throw std::runtime_error("boom"); });
  table.add_async("fails_later", {}, [](CallContext, Args) -> asio::awaitable<json::Value> {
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
  auto opened = gate->get_future().share();
  table.add_async("wait", {text_param("tag")}, [opened](CallContext, Args a) -> asio::awaitable<json::Value> {
    std::string tag = a.text(0);
    if (tag == "first") {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer t(ex);
      while (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        t.expires_after(std::chrono::milliseconds(5));
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    co_return tag;
  });
  table.add_async("open", {}, [gate](CallContext, Args) -> asio::awaitable<json::Value> {
    gate->set_value();
    co_return nullptr;
  });

  std::promise<Answer> first;
  Dispatcher d(table, runtime);
  Invocation inv{"wait", json::parse(R"({"tag":"first"})"), false, {}, [&](Answer a) { first.set_value(a); }};
  ASSERT_TRUE(d.dispatch(std::move(inv)));
  EXPECT_EQ(call("wait", R"({"tag":"second"})").value, "second");
  EXPECT_TRUE(call("open", "{}").ok);
  auto f = first.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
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
  runtime.spawn([](Runtime& rt, std::promise<std::string>& out) -> asio::awaitable<void> {
    std::string acc;
    for (int i = 0; i < 50; ++i) {
      std::string a = "left-" + std::to_string(i) + std::string(40, 'x');
      std::string b = "right";
      // Callables are named before co_await: g++ 12 mishandles closures
      // built inside a co_await expression.
      auto join = [a, b] { return a + b; };
      std::string r = co_await rt.blocking(std::move(join));
      acc += r.substr(0, 4);
      auto touch = [a] { (void)a.size(); };
      co_await rt.blocking(std::move(touch));
    }
    try {
      auto fail = []() -> int { throw std::runtime_error("inner failure"); };
      co_await rt.blocking(std::move(fail));
    } catch (const std::runtime_error& e) {
      acc += e.what();
    }
    out.set_value(acc);
  }(runtime, done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), std::string(50 * 0, ' ') + [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "left";
    return s + "inner failure";
  }());
}

}  // namespace
}  // namespace halvore

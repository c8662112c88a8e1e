/*
 * Checks that the stealth flag is derived correctly from an environment value, pushed to the
 * windows as content protection, and exposed through commands. The first test feeds values
 * straight to the parser. The other two run against an in-memory backend, so what a window ended
 * up with can be read from its fields. The last test drives one state object and one window
 * through a sequence in which each step relies on what the previous one left behind.
 */
#include "stealth/stealth.hpp"

#include <gtest/gtest.h>

#include "support/fake_windows.hpp"

namespace halvore::stealth {
namespace {

TEST(Stealth, InitialFlagFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    bool enabled, from_env;
  };
  // Surrounding blanks and letter case are ignored, so "  OFF  " counts as off, but inner blanks
  // are not: "o f f" leaves the mode on. An unrecognised word such as "disabled" also leaves it
  // on, yet still counts as coming from the environment. Bytes that are not valid UTF-8 give the
  // same result as an unset variable.
  for (const auto& c : std::vector<Case>{{std::nullopt, true, false},
                                         {"", true, true},
                                         {"  OFF  ", false, true},
                                         {"False", false, true},
                                         {"NO", false, true},
                                         {"0", false, true},
                                         {"disabled", true, true},
                                         {"1", true, true},
                                         {"o f f", true, true},
                                         {std::string("\xff\xfe"), true, false}}) {
    auto [enabled, from_env] = initial_stealth_enabled(c.value);
    EXPECT_EQ(enabled, c.enabled) << (c.value ? *c.value : "<unset>");
    EXPECT_EQ(from_env, c.from_env) << (c.value ? *c.value : "<unset>");
  }
}

TEST(Stealth, ApplyMarksEveryWindowAndReportsTheFirstFailure) {
  testing::FakeBackend b;
  auto& a = b.add("main");
  auto& d = b.add("dashboard");
  auto& c = b.add("capture-overlay-0");
  EXPECT_NO_THROW(apply_stealth_mode(b, true));
  EXPECT_TRUE(a.content_protected && d.content_protected && c.content_protected);
  // Two windows fail, so the message shows which failure wins: main was added first and all()
  // keeps that order.
  a.failing = {"set_content_protected"};
  c.failing = {"set_content_protected"};
  try {
    apply_stealth_mode(b, false);
    ADD_FAILURE() << "the failures were not reported";
  } catch (const window::WindowError& e) {
    EXPECT_STREQ(e.what(), "Failed to set content protection on main: set_content_protected failed");
  }
  // Still true from the first call, so false here proves the loop went on past main.
  EXPECT_FALSE(d.content_protected);  // the others are still handled
}

TEST(Stealth, CommandsAndPoisonedLocks) {
  testing::FakeBackend b;
  b.add("main");
  // The commands take no backend argument, so the fake is installed globally. It is a local object
  // and has to be uninstalled before the test returns.
  window::set_backend(&b);
  StealthState state(true, true);
  CommandTable table;
  register_stealth_commands(table, state);
  CallContext ctx;
  auto run = [&](const std::string& name, json::Value args) {
    Invocation inv{name, std::move(args), false, {}, {}};
    return table.find(name)->sync(ctx, read_args(*table.find(name), inv));
  };
  EXPECT_EQ(run("get_stealth_mode", json::Value::object()), true);
  EXPECT_EQ(run("is_stealth_env_override", json::Value::object()), true);
  run("set_stealth_mode", {{"enabled", false}});
  EXPECT_EQ(run("get_stealth_mode", json::Value::object()), false);
  EXPECT_FALSE(b.get("main").content_protected);

  // The flag stays changed when applying it fails.
  b.get("main").failing = {"set_content_protected"};
  // The fake throws before it stores the value, so the window stays unprotected while the flag
  // already reads true.
  EXPECT_THROW(run("set_stealth_mode", {{"enabled", true}}), CommandError);
  EXPECT_EQ(run("get_stealth_mode", json::Value::object()), true);
  b.get("main").failing.clear();
  // Takes no arguments: it reapplies the stored flag, which brings the window back in line after
  // the failed call.
  EXPECT_EQ(run("apply_macos_stealth_hardening", json::Value::object()), nullptr);
  EXPECT_TRUE(b.get("main").content_protected);

  state.enabled.poison_for_test();
  for (const char* name : {"get_stealth_mode", "apply_macos_stealth_hardening"}) {
    try {
      run(name, json::Value::object());
      ADD_FAILURE() << name;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "Stealth state lock poisoned");
    }
  }
  // Unlike the commands above, this helper reports a poisoned lock as false instead of throwing.
  EXPECT_FALSE(stealth_currently_enabled(state));
  EXPECT_EQ(run("is_stealth_env_override", json::Value::object()), true);
  window::set_backend(nullptr);
}

}  // namespace
}  // namespace halvore::stealth

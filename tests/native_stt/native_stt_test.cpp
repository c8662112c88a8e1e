/*
 * Checks that asking for on-device speech capture is answered with a fixed unavailability text,
 * and when that text is also copied to standard error. The rule for the debug switch is tested as
 * a plain function, while its effect is tested in child processes that set the environment first.
 * The command itself goes through the dispatcher, with the answer handed back through a promise
 * and the warnings read from a log capture.
 */
#include "native_stt/native_stt.hpp"

#include <gtest/gtest.h>

#include <future>

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "speaker/commands/commands.hpp"
#include "speaker/log_capture.hpp"

namespace halvore::native_stt {
namespace {

// The whole value is compared, ignoring case only. Nothing is trimmed and no prefix counts, so
// "11", " true" and "truee" all leave the copy off, as do an unset variable and bytes that are not
// valid UTF-8.
TEST(NativeSttDebug, OnlyOneOrTrueTurnsTheCopyOn) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"1", true},   {"true", true},   {"TRUE", true},   {"tRuE", true},   {std::nullopt, false},
      {"", false},   {"yes", false},   {"on", false},    {"0", false},     {"2", false},
      {"11", false}, {" true", false}, {"true ", false}, {"truee", false}, {"\xff\xfe", false},
  };
  for (const auto& [value, on] : cases) EXPECT_EQ(debug::enabled_by(value), on) << value.value_or("<unset>");
}

// The switch is read once per process, so each setting runs in a fresh copy
// of the test program.
TEST(NativeSttDebug, EnvironmentDecidesTheStandardErrorCopy) {
  // The threadsafe style starts the test program again for each child instead of continuing from a
  // fork, so the child has not yet read the switch when it sets the variable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // This is a regular expression matched against the child's standard error, which is why the
  // brackets and the final dot are escaped.
  const std::string line = "\\[native-stt\\] On-device speech recognition is unavailable on this platform\\.";
  EXPECT_EXIT(
      {
        setenv("HALVORE_NATIVE_STT_DEBUG", "TrUe", 1);
        start_capture_unavailable();
        std::exit(0);
      },
      testing::ExitedWithCode(0), line);
  // Off: the child reports through its exit code whether anything reached
  // standard error.
  EXPECT_EXIT(
      {
        setenv("HALVORE_NATIVE_STT_DEBUG", " true", 1);
        testing::internal::CaptureStderr();
        start_capture_unavailable();
        std::exit(testing::internal::GetCapturedStderr().empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

class NativeSttCommand : public testing::Test {
 protected:
  NativeSttCommand() { register_speaker_commands(table_); }

  Answer call(const char* args) {
    // The callback refers to this local promise, so the method must block until the answer is in;
    // a command that never answered would hang the test here.
    std::promise<Answer> answer;
    Invocation inv{"start_native_stt_capture", json::parse(args), false, {}, [&](Answer a) { answer.set_value(a); }};
    EXPECT_TRUE(Dispatcher(table_, runtime_).dispatch(std::move(inv)));
    return answer.get_future().get();
  }

  CommandTable table_;
  Runtime runtime_{1};
};

TEST_F(NativeSttCommand, AlwaysFailsWithTheUnavailabilityText) {
  testing_support::LogCapture log;
  // Absent, null and filled arguments must all pass the argument check and reach the same failure.
  const char* calls[] = {R"({})", R"({"deviceId":null,"localeBcp47":null})",
                         R"({"deviceId":"alsa_input.usb","localeBcp47":"en-US"})"};
  for (const char* args : calls) {
    const Answer a = call(args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_EQ(a.error, UNAVAILABLE_TEXT) << args;
  }
  // The comparisons above use the constant itself and would not notice an edit to it; the length
  // catches one that adds or removes characters.
  EXPECT_EQ(UNAVAILABLE_TEXT.size(), 99u);

  // A wrong argument type is refused before the command runs: nothing logged.
  const Answer refused = call(R"({"deviceId":5})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("invalid args `deviceId` for command `start_native_stt_capture`"), std::string::npos)
      << refused.error;

  // One warning for each of the three accepted calls. The total of three also shows that the
  // refused call added no line.
  const auto lines = log.lines();
  EXPECT_EQ(testing_support::LogCapture::count(lines, "halvore_lib::native_stt", "WARN",
                                               "[native-stt] " + std::string(UNAVAILABLE_TEXT)),
            3u);
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
}  // namespace halvore::native_stt

/*
 * Checks how a screenshot picks its window: unsuitable windows are filtered out, the rest are
 * ranked by area, and they are captured in turn until one succeeds, whose picture is then encoded.
 * A fake facility supplies the windows and injects failures, and records which windows were
 * captured. The tests separate failures that move on to the next window from those that end the
 * attempt. The last ones run the same path as commands through the dispatcher, where errors become
 * answers.
 */
#include "capture/best_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "capture/commands.hpp"
#include "capture/fake_facility.hpp"
#include "capture/x11_capture.hpp"
#include "lib/app.hpp"
#include "lib/base64.hpp"
#include "support/image_decode.hpp"

namespace halvore::capture {
namespace {

using testing_support::FakeFacility;

// The title is derived from the id, so a test can tell which window a result came from.
WindowInfo win(uint32_t id, std::string app, uint32_t w, uint32_t h, bool minimized = false) {
  return {id, "title " + std::to_string(id), std::move(app), w, h, minimized};
}

// Ends with an open bracket: each expected message appends the reason and the closing bracket.
const std::string SENTENCE =
    "Could not capture an app window. Click the app with your interview question (Chrome, VS Code, etc.), then "
    "press Screenshot. (";

std::string error_of(FakeFacility& f, const EncodeOptions& options = {}) {
  try {
    capture_active_window_to_base64_inner(f, options);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ShouldSkipWindow, ComparesWholeNamesWithoutAsciiCaseAndChecksSizeAndState) {
  struct Case {
    WindowInfo window;
    bool skipped;
  };
  // Names must match in full, so "Docker" passes although "Dock" is skipped, and an empty name is
  // no reason to skip. The smallest accepted size is 200 x 120, and both sides must reach it: 199
  // x 1000 is skipped despite its larger area. A minimized window is skipped at any size.
  const Case cases[] = {
      {win(1, "Dock", 800, 600), true},
      {win(1, "DOCK", 800, 600), true},
      {win(1, "Control Center", 800, 600), true},
      {win(1, "notification center", 800, 600), true},
      {win(1, "HALVORE", 800, 600), true},
      {win(1, "halvore", 800, 600), true},
      {win(1, "corvella", 800, 600), true},
      {win(1, "Docker", 800, 600), false},
      {win(1, "dock2", 800, 600), false},
      {win(1, "Halvore-notes", 800, 600), false},
      {win(1, "", 800, 600), false},
      {win(1, "firefox", 199, 1000), true},
      {win(1, "firefox", 200, 120), false},
      {win(1, "firefox", 1000, 119), true},
      {win(1, "firefox", 4000, 3000, true), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_skip_window(c.window), c.skipped)
        << c.window.app_name << " " << c.window.width << "x" << c.window.height;
  }
}

TEST(RankWindows, LargestFirstAndEqualAreasKeepTheirOrder) {
  // Windows 1 and 3 both cover 480000 pixels (800 x 600 and 1000 x 480), so they must stay in
  // listing order. The dock and the minimized window are removed before ranking, although both are
  // larger than those two.
  auto ranked = rank_windows({win(1, "a", 800, 600), win(2, "dock", 3000, 2000), win(3, "b", 1000, 480),
                              win(4, "c", 1920, 1080), win(5, "d", 1920, 1080, true), win(6, "e", 65535, 65535)});
  std::vector<uint32_t> ids;
  for (const auto& w : ranked) ids.push_back(w.id);
  // 65535 x 65535 overflows 32 bits: the area is a 64-bit product.
  EXPECT_EQ(ids, (std::vector<uint32_t>{6, 4, 1, 3}));
}

TEST(BestWindow, CapturesTheLargestAndGivesItsNames) {
  FakeFacility f;
  // The largest window is skipped by name, so 1280 x 720 wins over 800 x 600.
  f.windows = {win(7, "code", 800, 600), win(9, "firefox", 1280, 720), win(3, "halvore", 1920, 1080)};
  auto result = capture_active_window_to_base64_inner(f);
  EXPECT_EQ(f.captured_windows, (std::vector<uint32_t>{9}));
  EXPECT_EQ(result.app_name, "firefox");
  EXPECT_EQ(result.title, "title 9");
  EXPECT_FALSE(result.fallback);
  auto png = testing_support::decode_png(base64::decode(result.image_base64));
  EXPECT_EQ(png.width, 1280u);
  // The fake's picture carries the window id in its first byte, which ties the image to window 9.
  EXPECT_EQ(png.pixels[0], 9);

  // The first 17 characters are the opening brace, the key and the value's opening quote. Together
  // with the next check this fixes the order of the fields in the JSON text.
  EXPECT_EQ(json::dump(json::write(result)).substr(0, 17), R"({"image_base64":")");
  EXPECT_NE(json::dump(json::write(result)).find(R"(","app_name":"firefox","title":"title 9","fallback":false})"),
            std::string::npos);
}

TEST(BestWindow, GoesOnAfterACaptureFailureAndReportsTheLastOne) {
  FakeFacility f;
  f.windows = {win(1, "a", 1000, 1000), win(2, "b", 900, 900), win(3, "c", 800, 800)};
  // Only the largest window fails, so the result must carry the picture and names of the second.
  f.capture_errors = {{1, "BadMatch"}};
  auto result = capture_active_window_to_base64_inner(f);
  EXPECT_EQ(result.app_name, "b");
  EXPECT_EQ(result.title, "title 2");
  EXPECT_EQ(testing_support::decode_png(base64::decode(result.image_base64)).pixels[0], 2);

  // With each candidate failing, only the last error is kept; the first two texts are lost.
  f.capture_errors = {{1, "first"}, {2, "second"}, {3, "third"}};
  EXPECT_EQ(error_of(f), SENTENCE + "Failed to capture window: third)");
}

TEST(BestWindow, FailureTexts) {
  FakeFacility none;
  EXPECT_EQ(error_of(none), SENTENCE + "No capturable windows found)");
  // One window is skipped by name and the other by size, which gives the same text as an empty
  // list, and nothing is captured.
  none.windows = {win(1, "Dock", 1000, 1000), win(2, "x", 100, 100)};
  EXPECT_EQ(error_of(none), SENTENCE + "No capturable windows found)");
  EXPECT_TRUE(none.captured_windows.empty());

  FakeFacility broken;
  broken.list_windows_error = "no X11 display";
  // A listing failure is reported on its own, without the advice to click an app window.
  EXPECT_EQ(error_of(broken), "Failed to list windows: no X11 display");
}

TEST(BestWindow, AnEncodingFailureIsFinal) {
  FakeFacility f;
  f.windows = {win(1, "a", 1000, 1000), win(2, "b", 900, 900)};
  // No encoded image fits in 10 characters. Unlike a capture failure, this stops the search: the
  // second window is never captured, and the message comes without the advice sentence.
  EXPECT_EQ(error_of(f, {10, {}}), TOO_LARGE);
  EXPECT_EQ(f.captured_windows, (std::vector<uint32_t>{1}));
}

TEST(BestWindow, WithoutAnX11DisplayTheListingFails) {
  const char* display = std::getenv("DISPLAY");
  // Copied before the environment changes, because the pointer from getenv may not stay valid
  // after unsetenv. Later the pointer is only tested for null, not read.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // Built outside the try block, so construction has to succeed without a display; the error
  // appears only when windows are listed.
  X11Facility x11;
  // The text is kept and compared after the environment has been put back, so a mismatch cannot
  // skip that step.
  std::string text;
  try {
    capture_active_window_to_base64_inner(x11);
  } catch (const CommandError& e) {
    text = e.what();
  }
  unsetenv("WAYLAND_DISPLAY");
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(text,
            "Failed to list windows: windows cannot be listed in a Wayland session without X11 (DISPLAY is not set)");
}

class ScreenshotCommands : public testing::Test {
 protected:
  // Runs after both members exist, although facility_ is declared last. Tests may set up the
  // facility later, since the commands use this same object.
  ScreenshotCommands() { register_capture_commands(app_.commands(), facility_); }

  // Blocks until the answer arrives, which keeps the promise alive for the callback that refers to
  // it.
  Answer call(const char* name) {
    std::promise<Answer> answer;
    Invocation inv{name, json::Value::object(), false, {&app_, "main", {}}, [&](Answer a) { answer.set_value(a); }};
    EXPECT_TRUE(Dispatcher(app_.commands(), app_.runtime()).dispatch(std::move(inv)));
    return answer.get_future().get();
  }

  App app_;
  FakeFacility facility_;
};

TEST_F(ScreenshotCommands, AnswerWithTheRecordOrTheImageAlone) {
  facility_.windows = {win(4, "firefox", 640, 480)};
  Answer full = call("capture_active_window_to_base64");
  ASSERT_TRUE(full.ok) << full.error;
  EXPECT_EQ(full.value["app_name"], "firefox");
  Answer image = call("capture_to_base64");
  ASSERT_TRUE(image.ok) << image.error;
  // Both commands capture the same window, and encoding the same picture twice gives the same
  // text.
  EXPECT_EQ(image.value, full.value["image_base64"]);

  facility_.windows.clear();
  Answer failed = call("capture_to_base64");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, SENTENCE + "No capturable windows found)");
}

TEST_F(ScreenshotCommands, AFaultInsideTheJobIsReportedAsSuch) {
  facility_.windows = {win(4, "firefox", 640, 480)};
  // Not a CommandError, so it gets the "Task panicked" prefix instead of passing through unchanged
  // as the previous test's failure does.
  facility_.throw_other = [] { throw std::length_error("vector too long"); };
  Answer a = call("capture_active_window_to_base64");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Task panicked: vector too long");
}

}  // namespace
}  // namespace halvore::capture

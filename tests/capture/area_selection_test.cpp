/*
 * Runs the area-selection flow without a real desktop: monitors are frozen into pictures, an
 * overlay opens on each, and a chosen rectangle is cropped, encoded and sent. A fake facility
 * supplies pictures whose pixels encode their own position, and a fake host logs window calls, so
 * tests can check exact pixels and the order of effects. One shared state links the steps: a start
 * fills its pictures and sets its active flag, and a successful capture or a close empties it. The
 * last tests send rectangles as JSON through the dispatcher to check argument parsing.
 */
#include "capture/area_selection.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "capture/encode.hpp"
#include "capture/fake_facility.hpp"
#include "lib/base64.hpp"
#include "lib/runtime.hpp"
#include "support/image_decode.hpp"

namespace halvore::capture {
namespace {

using testing_support::FakeFacility;

// Records every window request and event as one line, in order.
class FakeHost : public OverlayHost {
 public:
  // Set apart from the facility's monitor list, so a test can make the two disagree in length.
  std::vector<LayoutMonitor> layout;
  std::optional<std::string> layout_error;
  std::optional<std::string> build_error_for;  // label whose build fails
  // While set, each emit throws this text, but only after its line is in the log.
  std::optional<std::string> emit_error;
  bool stealth = false;
  std::vector<std::string> log;
  std::vector<OverlaySpec> built;

  // Leaves no line in the log, so the expected logs below say nothing of when the layout is read.
  std::vector<LayoutMonitor> monitor_layout() override {
    if (layout_error) throw std::runtime_error(*layout_error);
    return layout;
  }
  bool stealth_enabled() override { return stealth; }
  // Logs before it may throw: a failed build appears in the log but not in built. The failure
  // table relies on this when it counts two builds although the second one fails.
  void build_overlay(const OverlaySpec& spec) override {
    log.push_back("build " + spec.label);
    if (build_error_for == spec.label) throw std::runtime_error("label in use");
    built.push_back(spec);
  }
  void destroy_overlays() override { log.push_back("destroy"); }
  void show(const std::string& label) override { log.push_back("show " + label); }
  void set_always_on_top(const std::string& label) override { log.push_back("top " + label); }
  void focus(const std::string& label) override { log.push_back("focus " + label); }
  // A payload that is not null is read as a string and appended after a space, so an event without
  // data logs its bare name.
  void emit(const std::string& name, const json::Value& payload) override {
    log.push_back("emit " + name + (payload.is_null() ? "" : " " + payload.get<std::string>()));
    if (emit_error) throw std::runtime_error(*emit_error);
  }
  // Only notes the duration, so the tests check the waits without spending the time.
  void pause(std::chrono::milliseconds d) override { log.push_back("pause " + std::to_string(d.count())); }
};

// Each pixel carries its own position: R = x, G = y (low bytes), B = the
// monitor's x origin / 100.
RgbaImage positions(const MonitorInfo& m) {
  RgbaImage image{m.width, m.height, std::vector<uint8_t>(static_cast<size_t>(m.width) * m.height * 4)};
  for (uint32_t y = 0; y < m.height; ++y) {
    for (uint32_t x = 0; x < m.width; ++x) {
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * m.width + x) * 4];
      // The casts keep the low byte: x = 390 is stored as 134 and y = 280 as 24. Tests that
      // compare larger positions must cast their expected value the same way.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(m.x / 100);
      p[3] = 255;
    }
  }
  return image;
}

// Two monitors side by side, the second primary.
struct Desk {
  FakeFacility facility;
  FakeHost host;
  CaptureState state;

  Desk() {
    facility.monitors = {{0, 0, 320, 200, false}, {320, 0, 400, 300, true}};
    facility.monitor_picture = positions;
    // The same two rectangles as the facility's monitors, but in another field order: size first,
    // then origin, then scale. Changing one list without the other alters which geometry the
    // overlays get.
    host.layout = {{320, 200, 0, 0, 1.0}, {400, 300, 320, 0, 1.0}};
  }
};

// Only a CommandError is turned into text; another exception type leaves the helper and fails the
// test. The fixed text for a call that succeeds matches none of the expected messages, so a
// missing error shows up as a mismatch.
std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ClampSelection, KeepsTheRectangleInsideTheImage) {
  struct Case {
    SelectionCoords in;
    uint32_t w, h;
    uint32_t x, y, width, height;
  };
  // The origin is first pulled back to the last column or row, then the size is cut to what
  // remains. For x = 5000 on a width of 1920, x becomes 1919 and the width 1920 - 1919 = 1. The
  // row of maximum values would wrap if x + width were computed in 32 bits before clamping, and
  // the 0 x 0 image must give zeros rather than a wrapped 0 - 1.
  const Case cases[] = {
      {{5000, 100, 300, 200}, 1920, 1080, 1919, 100, 1, 200},
      {{1800, 1000, 500, 500}, 1920, 1080, 1800, 1000, 120, 80},
      {{10, 20, 300, 200}, 1920, 1080, 10, 20, 300, 200},
      {{0, 0, 1920, 1080}, 1920, 1080, 0, 0, 1920, 1080},
      {{4294967295u, 4294967295u, 4294967295u, 4294967295u}, 1920, 1080, 1919, 1079, 1, 1},
      {{5, 5, 10, 10}, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CropRect r = clamp_selection(c.in, c.w, c.h);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_LE(r.x + r.width, c.w);
    EXPECT_LE(r.y + r.height, c.h);
  }
}

TEST(Crop, CopiesTheSelectedBlock) {
  // At 40 x 30 each coordinate fits in a byte, so the values can be compared without casts.
  RgbaImage image = positions({0, 0, 40, 30, false});
  RgbaImage block = crop(image, {7, 5, 3, 2});
  ASSERT_EQ(block.pixels.size(), 3u * 2 * 4);
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3; ++x) {
      // Rows in the block are packed at its own width of 3, not the source's 40. Block pixel (2,
      // 1) must hold 9 and 6, its position in the source.
      EXPECT_EQ(block.pixels[(y * 3 + x) * 4], 7 + x);
      EXPECT_EQ(block.pixels[(y * 3 + x) * 4 + 1], 5 + y);
    }
  }
}

TEST(OverlayGeometry, DividesTheLayoutByItsScaleElseTakesTheCapturedMonitor) {
  // The second entry has scale 2, so its origin 2880 becomes 1440 and its size 2880 x 1800 becomes
  // 1440 x 900.
  std::vector<LayoutMonitor> layout = {{1920, 1080, 0, 0, 1.0}, {2880, 1800, 2880, 0, 2.0}};
  // Differs from each layout entry in origin and size, so the result reveals which source was
  // used.
  MonitorInfo captured{100, 50, 640, 480, false};
  OverlayGeometry scaled = overlay_geometry(1, captured, layout);
  EXPECT_DOUBLE_EQ(scaled.x, 1440);
  EXPECT_DOUBLE_EQ(scaled.y, 0);
  EXPECT_DOUBLE_EQ(scaled.width, 1440);
  EXPECT_DOUBLE_EQ(scaled.height, 900);
  // The quotient stays fractional: 1000 / 1.5 is about 666.67 and is not rounded to whole units.
  OverlayGeometry odd = overlay_geometry(0, captured, {{1000, 700, 10, 0, 1.5}});
  EXPECT_DOUBLE_EQ(odd.width, 1000 / 1.5);
  // Index 2 is one past the two layout entries, so the captured monitor's values are taken, with
  // no scaling.
  OverlayGeometry beyond = overlay_geometry(2, captured, layout);
  EXPECT_DOUBLE_EQ(beyond.x, 100);
  EXPECT_DOUBLE_EQ(beyond.y, 50);
  EXPECT_DOUBLE_EQ(beyond.width, 640);
  EXPECT_DOUBLE_EQ(beyond.height, 480);
}

TEST(StartScreenCapture, FreezesEveryMonitorThenOpensOneWindowEachAndFocusesThePrimary) {
  Desk d;
  d.host.stealth = true;
  start_screen_capture(d.facility, d.state, d.host);
  EXPECT_TRUE(d.state.selection_active);
  ASSERT_EQ(d.state.images.size(), 2u);
  EXPECT_EQ(d.state.images[1].width, 400u);
  EXPECT_EQ(d.facility.captured_monitors.size(), 2u);
  // Each overlay is built, waited for, shown and raised before the next one begins. The primary
  // monitor, index 1, is focused twice with a pause between, and the started event comes last. The
  // leading destroy happens even with nothing open, but no capture-closed event follows it because
  // no selection was active.
  const std::vector<std::string> expected = {
      "destroy",
      "build capture-overlay-0",
      "pause 100",
      "show capture-overlay-0",
      "top capture-overlay-0",
      "build capture-overlay-1",
      "pause 100",
      "show capture-overlay-1",
      "top capture-overlay-1",
      "focus capture-overlay-1",
      "pause 100",
      "focus capture-overlay-1",
      "emit capture-selection-started",
  };
  EXPECT_EQ(d.host.log, expected);
  ASSERT_EQ(d.host.built.size(), 2u);
  EXPECT_DOUBLE_EQ(d.host.built[1].geometry.x, 320);
  EXPECT_DOUBLE_EQ(d.host.built[1].geometry.width, 400);
  // Follows from the stealth flag set on the host before the start.
  EXPECT_TRUE(d.host.built[0].content_protected);
}

TEST(StartScreenCapture, ClosesAnOpenSelectionFirst) {
  Desk d;
  start_screen_capture(d.facility, d.state, d.host);
  d.host.log.clear();
  start_screen_capture(d.facility, d.state, d.host);
  ASSERT_GE(d.host.log.size(), 2u);
  EXPECT_EQ(d.host.log[0], "destroy");
  // Closing the earlier selection announces itself, unlike the first start on a fresh desk.
  EXPECT_EQ(d.host.log[1], "emit capture-closed");
  EXPECT_EQ(d.host.log.back(), "emit capture-selection-started");
  EXPECT_TRUE(d.state.selection_active);
  // The new pictures replace the old ones; appending would give four.
  EXPECT_EQ(d.state.images.size(), 2u);
}

TEST(StartScreenCapture, WithoutAPrimaryMonitorFocusesNothingAndStillStarts) {
  Desk d;
  d.facility.monitors[1].primary = false;
  start_screen_capture(d.facility, d.state, d.host);
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test.
  for (const auto& line : d.host.log) EXPECT_NE(line.rfind("focus", 0), 0u) << line;
  EXPECT_EQ(d.host.log.back(), "emit capture-selection-started");
}

TEST(StartScreenCapture, AShortLayoutIsReportedAndTheCapturedSizeUsed) {
  Desk d;
  // Gives the capture side three monitors while the layout still has two, so index 2 has no layout
  // entry.
  d.facility.monitors.push_back({720, 10, 800, 600, false});
  testing::internal::CaptureStderr();
  start_screen_capture(d.facility, d.state, d.host);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Monitor count mismatch between capture (3) and layout (2); falling back to capture dimensions"),
            std::string::npos)
      << err;
  ASSERT_EQ(d.host.built.size(), 3u);
  EXPECT_DOUBLE_EQ(d.host.built[2].geometry.x, 720);
  EXPECT_DOUBLE_EQ(d.host.built[2].geometry.y, 10);
  EXPECT_DOUBLE_EQ(d.host.built[2].geometry.width, 800);
  EXPECT_DOUBLE_EQ(d.host.built[2].geometry.height, 600);
}

TEST(StartScreenCapture, FailuresGiveTheirTextsAndLeaveTheStateAsDescribed) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> arrange;
    const char* text;
    // Failures in listing or layout come before the earlier selection is closed, so it stays
    // active. Capture and build failures come after, so it is gone.
    bool active_after;
    // The earlier selection's 2 pictures; one open selection is closed before
    // the captures.
    size_t images_after;
    // Counts build lines in the log, which include the attempt that failed.
    size_t builds;
  };
  // The rows follow the order of the steps: list monitors, read the layout, close the old
  // selection and capture, store the pictures, build the windows. The later the failure, the more
  // of the earlier selection is lost. The error keyed by 320, the second monitor's x origin, is
  // reported under its index, 1.
  const Case cases[] = {
      {"monitor list", [](Desk& d) { d.facility.list_monitors_error = "no RandR"; }, "Failed to get monitors: no RandR",
       true, 2, 0},
      {"no monitors", [](Desk& d) { d.facility.monitors.clear(); }, "No monitors found", true, 2, 0},
      {"layout", [](Desk& d) { d.host.layout_error = "no display"; }, "Failed to get monitor layout: no display", true,
       2, 0},
      {"capture", [](Desk& d) { d.facility.monitor_errors[320] = "BadMatch"; }, "Failed to capture monitor 1: BadMatch",
       false, 0, 0},
      {"build", [](Desk& d) { d.host.build_error_for = "capture-overlay-1"; },
       "Failed to create overlay window 1: label in use", false, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    start_screen_capture(d.facility, d.state, d.host);
    // A fresh picture of the first monitor has 0 here, since red holds x. Reading 77 afterwards
    // therefore proves that the old picture is still in place.
    d.state.images[0].pixels[0] = 77;  // marks the earlier selection's picture
    d.host.log.clear();
    d.host.built.clear();
    // Applied after the first start, so that one succeeds and leaves a selection for the failing
    // start to meet.
    c.arrange(d);
    EXPECT_EQ(message_of([&] { start_screen_capture(d.facility, d.state, d.host); }), c.text);
    EXPECT_EQ(d.state.selection_active, c.active_after);
    EXPECT_EQ(d.state.images.size(), c.images_after);
    // Only a build failure comes after the new pictures are stored.
    if (c.images_after > 0) {
      EXPECT_EQ(d.state.images[0].pixels[0], c.builds > 0 ? 0 : 77);
    }
    EXPECT_EQ(std::count_if(d.host.log.begin(), d.host.log.end(),
                            [](const std::string& l) { return l.rfind("build", 0) == 0; }),
              static_cast<long>(c.builds));
    EXPECT_EQ(std::count(d.host.log.begin(), d.host.log.end(), "emit capture-selection-started"), 0);
  }
}

TEST(CaptureSelectedArea, EncodesTheCropClosesTheWindowsAndSendsTheImage) {
  Desk d;
  start_screen_capture(d.facility, d.state, d.host);
  d.host.log.clear();
  // Only 400 - 390 = 10 columns and 300 - 280 = 20 rows remain from this corner, so the requested
  // 50 x 100 shrinks to 10 x 20.
  std::string text = capture_selected_area(d.state, d.host, {390, 280, 50, 100}, 1);
  auto decoded = testing_support::decode_png(base64::decode(text));
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.width, 10u);  // clamped at the right edge of a 400 x 300 monitor
  EXPECT_EQ(decoded.height, 20u);
  // The first pixel is (390, 280) of the second monitor.
  EXPECT_EQ(decoded.pixels[0], static_cast<uint8_t>(390));
  EXPECT_EQ(decoded.pixels[1], static_cast<uint8_t>(280));
  // Blue is 320 / 100 = 3 for the second monitor and 0 for the first, so this confirms which
  // picture was cropped.
  EXPECT_EQ(decoded.pixels[2], 3);
  // The windows go before the image is sent, and the event carries the same text that the call
  // returns.
  EXPECT_EQ(d.host.log, (std::vector<std::string>{"destroy", "emit captured-selection " + text}));
  EXPECT_FALSE(d.state.selection_active);
  EXPECT_TRUE(d.state.images.empty());

  // Success dropped the pictures, so an index that was valid a moment ago is now unknown.
  EXPECT_EQ(message_of([&] {
              capture_selected_area(d.state, d.host, {0, 0, 10, 10}, 1);
            }),
            "No captured image found for monitor 1");
}

TEST(CaptureSelectedArea, RefusalsKeepOrCloseTheSelectionAsDescribed) {
  {
    Desk d;
    start_screen_capture(d.facility, d.state, d.host);
    d.host.log.clear();
    // A zero width is refused before the state or the windows are touched.
    EXPECT_EQ(message_of([&] {
                capture_selected_area(d.state, d.host, {10, 10, 0, 50}, 0);
              }),
              "Invalid selection dimensions");
    EXPECT_TRUE(d.state.selection_active);
    EXPECT_TRUE(d.host.log.empty());
    // The window stays usable: a proper selection on it still works.
    EXPECT_NO_THROW(capture_selected_area(d.state, d.host, {10, 10, 20, 20}, 0));
  }
  {
    Desk d;
    start_screen_capture(d.facility, d.state, d.host);
    d.host.log.clear();
    // Here the active flag is already cleared when the lookup fails, while both pictures and the
    // overlay windows stay as they were.
    EXPECT_EQ(message_of([&] {
                capture_selected_area(d.state, d.host, {10, 10, 20, 20}, 7);
              }),
              "No captured image found for monitor 7");
    EXPECT_FALSE(d.state.selection_active);
    EXPECT_EQ(d.state.images.size(), 2u);
    EXPECT_TRUE(d.host.log.empty());
  }
  {
    Desk d;
    start_screen_capture(d.facility, d.state, d.host);
    // Set after the start, which emits an event of its own, so only the capture's event fails. By
    // then the pictures have been dropped, but the selection counts as active.
    d.host.emit_error = "window gone";
    EXPECT_EQ(message_of([&] {
                capture_selected_area(d.state, d.host, {10, 10, 20, 20}, 0);
              }),
              "Failed to emit captured-selection event: window gone");
    EXPECT_TRUE(d.state.selection_active);
    EXPECT_TRUE(d.state.images.empty());
  }
}

TEST(CloseOverlayWindow, ClosesWhateverIsOpenAndAlwaysSaysSo) {
  Desk d;
  // With nothing open the windows are still destroyed and the event still sent, so callers need
  // not check first.
  close_overlay_window(d.state, d.host);
  EXPECT_EQ(d.host.log, (std::vector<std::string>{"destroy", "emit capture-closed"}));

  start_screen_capture(d.facility, d.state, d.host);
  d.host.log.clear();
  d.host.emit_error = "no windows";
  // A failed event is swallowed here, unlike in capture_selected_area, and the state is cleared
  // all the same.
  EXPECT_NO_THROW(close_overlay_window(d.state, d.host));
  EXPECT_FALSE(d.state.selection_active);
  EXPECT_TRUE(d.state.images.empty());
}

// The page's rectangle as the dispatcher reads it.
class SelectionArgsTest : public ::testing::Test {
 protected:
  Runtime runtime{2};
  CommandTable table;
  Desk d;

  // The command works on the fixture's own desk, so a test can start a selection directly and then
  // capture through the dispatcher. The host is looked up per call; this lookup ignores the
  // context and returns the fake.
  SelectionArgsTest() {
    register_area_selection_commands(table, d.facility, d.state, [this](const CallContext&) { return &d.host; });
  }

  // Sends one command through the dispatcher and waits for its answer. The resolve callback refers
  // to the local promise, so the function must not return before the answer has arrived. A value
  // set before the future is fetched is kept by the promise.
  Answer call(const std::string& args_json) {
    std::promise<Answer> promise;
    Invocation inv;
    inv.command = "capture_selected_area";
    inv.args = json::parse(args_json);
    inv.resolve = [&promise](Answer a) { promise.set_value(std::move(a)); };
    Dispatcher(table, runtime).dispatch(std::move(inv));
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }
};

// All three spellings mean x 10, y 20, width 30, height 40: key order does not matter, an unknown
// key is ignored, and an array is read in that order.
TEST_F(SelectionArgsTest, TakesAnObjectOrAnArrayOfFour) {
  for (const char* coords : {R"({"x":10,"y":20,"width":30,"height":40})",
                             R"({"height":40,"extra":true,"width":30,"y":20,"x":10})", "[10,20,30,40]"}) {
    SCOPED_TRACE(coords);
    // Needed in each round, because a successful capture drops the pictures.
    start_screen_capture(d.facility, d.state, d.host);
    Answer a = call(std::string(R"({"monitorIndex":0,"coords":)") + coords + "}");
    ASSERT_TRUE(a.ok) << a.error;
    auto decoded = testing_support::decode_png(base64::decode(a.value.get<std::string>()));
    EXPECT_EQ(decoded.width, 30u);
    EXPECT_EQ(decoded.height, 40u);
    // Red holds x, so swapped coordinates would give 20 here.
    EXPECT_EQ(decoded.pixels[0], 10);
  }
}

TEST_F(SelectionArgsTest, RefusesOtherForms) {
  start_screen_capture(d.facility, d.state, d.host);
  // Wrong array lengths, a negative, a fraction, a missing field, a negative index and a string
  // are refused. 4294967296 is one more than a 32-bit unsigned value can hold, and must be refused
  // rather than wrapped to 0.
  for (const char* args : {R"({"monitorIndex":0,"coords":[10,20,30]})", R"({"monitorIndex":0,"coords":[1,2,3,4,5]})",
                           R"({"monitorIndex":0,"coords":{"x":-1,"y":0,"width":5,"height":5}})",
                           R"({"monitorIndex":0,"coords":{"x":1.5,"y":0,"width":5,"height":5}})",
                           R"({"monitorIndex":0,"coords":{"x":4294967296,"y":0,"width":5,"height":5}})",
                           R"({"monitorIndex":0,"coords":{"x":1,"y":0,"width":5}})",
                           R"({"monitorIndex":-1,"coords":[1,2,3,4]})", R"({"monitorIndex":0,"coords":"1,2,3,4"})"}) {
    SCOPED_TRACE(args);
    Answer a = call(args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error.rfind("invalid args `", 0), 0u) << a.error;
  }
  // A missing key is named in the message, apart from the malformed values above; only the end of
  // the text is fixed here.
  EXPECT_TRUE(call(R"({"coords":[1,2,3,4]})")
                  .error.ends_with("command capture_selected_area missing required key monitorIndex"));
  EXPECT_TRUE(
      call(R"({"monitorIndex":0})").error.ends_with("command capture_selected_area missing required key coords"));
  // Nothing was taken by the refused calls.
  EXPECT_EQ(d.state.images.size(), 2u);
}

}  // namespace
}  // namespace halvore::capture

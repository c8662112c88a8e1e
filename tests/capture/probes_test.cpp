/*
 * Checks the capture probes against FakeFacility, so no display is needed. Each test lists windows
 * and monitors in the fake, calls a probe, then looks at the returned report or at the captures
 * the fake recorded. Failures are set as error texts, which the fake throws as FacilityError. The
 * quoting test works on plain strings.
 */
#include "capture/probes.hpp"

#include <gtest/gtest.h>

#include "capture/fake_facility.hpp"

namespace halvore::capture {
namespace {

using testing_support::FakeFacility;

TEST(ProbeScreenCapture, CapturesThePrimaryElseTheFirstMonitor) {
  FakeFacility two;
  // The primary stands second, so x 1920 cannot come from a probe that just takes the first
  // monitor.
  two.monitors = {{0, 0, 1920, 1080, false}, {1920, 0, 1280, 1024, true}};
  EXPECT_TRUE(probe_screen_capture_access(two));
  ASSERT_EQ(two.captured_monitors.size(), 1u);
  EXPECT_EQ(two.captured_monitors[0].x, 1920);

  FakeFacility unflagged;
  unflagged.monitors = {{0, 0, 800, 600, false}, {800, 0, 800, 600, false}};
  EXPECT_TRUE(probe_screen_capture_access(unflagged));
  ASSERT_EQ(unflagged.captured_monitors.size(), 1u);
  EXPECT_EQ(unflagged.captured_monitors[0].x, 0);

  FakeFacility none;
  EXPECT_FALSE(probe_screen_capture_access(none));
  FakeFacility broken;
  broken.list_monitors_error = "no RandR";
  EXPECT_FALSE(probe_screen_capture_access(broken));
  EXPECT_FALSE(get_screen_capture_debug_info(broken, "/x").monitor_capture_ok);
}

TEST(DebugInfo, CountsRanksAndKeepsTheKeyOrder) {
  FakeFacility f;
  f.monitors = {{0, 0, 800, 600, true}};
  // Areas grow with the id: id 1 is 310x200, id 12 is 420x200. The eight largest are therefore ids
  // 12 down to 5.
  for (uint32_t i = 1; i <= 12; ++i) f.windows.push_back({i, "t", "app", 300 + i * 10, 200, false});
  // Larger than all the others, yet these two count only in the 14 listed, not in the 12
  // capturable: one is minimized, one carries the program's own name.
  f.windows.push_back({50, "min", "app", 3000, 2000, true});
  f.windows.push_back({51, "own", "Halvore", 3000, 2000, false});
  auto info = get_screen_capture_debug_info(f, "/opt/halvore/halvore");
  EXPECT_EQ(info.window_count, 14u);
  EXPECT_EQ(info.capturable_window_count, 12u);
  ASSERT_EQ(info.top_windows.size(), 8u);
  EXPECT_EQ(info.top_windows[0], "id=12 app=\"app\" title=\"t\" 420x200");
  EXPECT_EQ(info.top_windows[7], "id=5 app=\"app\" title=\"t\" 350x200");
  const std::string dumped = json::dump(json::write(info));
  // rfind from position 0 matches only a prefix; the text stops inside the first top window.
  EXPECT_EQ(dumped.rfind(
                R"({"executable_path":"/opt/halvore/halvore","cgpreflight":false,"tcc_screen_capture":null,)"
                R"("tcc_audio_capture":null,"monitor_capture_ok":true,"window_count":14,"capturable_window_count":12,)"
                R"("frontmost_app":null,"top_windows":["id=12 a)",
                0),
            0u)
      << dumped;

  f.windows.resize(3);
  EXPECT_EQ(get_screen_capture_debug_info(f, "x").top_windows.size(), 3u);

  // A failing window list empties the window fields only; the monitor probe still succeeds.
  f.list_windows_error = "gone";
  auto failed = get_screen_capture_debug_info(f, "x");
  EXPECT_EQ(failed.window_count, 0u);
  EXPECT_EQ(failed.capturable_window_count, 0u);
  EXPECT_TRUE(failed.top_windows.empty());
  EXPECT_TRUE(failed.monitor_capture_ok);
}

TEST(DebugQuote, EscapesLikeADebugString) {
  // Some literals are split because a hex escape would swallow a following hex digit, such as the
  // b of "break". The NUL case passes its length, or the string would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // é copied
      {"e\xcc\x81", R"("e\u{301}")"},      // combining acute accent
      {"no\xc2\xa0"
       "break",
       R"("no\u{a0}break")"},  // no-break space is not printable here
      {"soft\xc2\xad"
       "hyphen",
       R"("soft\u{ad}hyphen")"},                     // a format character
      {"\xe2\x80\xa8", R"("\u{2028}")"},             // line separator
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji copied
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // invalid UTF-8 became U+FFFD, printable
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(debug_quote(in), want) << in;
}

TEST(DebugInfo, ExecutablePathIsThisProgram) {
  const std::string path = executable_path();
  EXPECT_NE(path, "unknown");
  EXPECT_NE(path.find("halvore_tests"), std::string::npos) << path;
}

}  // namespace
}  // namespace halvore::capture

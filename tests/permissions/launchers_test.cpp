/*
 * Checks which desktop settings program each access command starts, with which arguments, and what
 * is answered and logged when none can be started. Most tests use the real launcher with PATH
 * reduced to a temporary folder, so only stub programs written there before the call can be found.
 * A started stub appends a line to a marker file, which the test then polls. The last test passes
 * in a launcher function instead and records the attempts without starting a process.
 */
#include "permissions/launchers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lib/runtime.hpp"
#include "speaker/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace halvore::permissions {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;

// Log target of the audio and microphone warnings; the screen capture warning is logged under the
// permissions target instead.
constexpr std::string_view AUDIO_TARGET = "halvore_lib::speaker::commands";

// A folder on PATH (alone) with stub programs that write "name args" to a
// marker file, and the commands registered with the real launcher.
class SettingsLaunchers : public ::testing::Test {
 protected:
  SettingsLaunchers() {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // need not stay valid after the variable changes.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir_.path().c_str(), 1);
    register_settings_launchers(table_);
  }
  ~SettingsLaunchers() override { setenv("PATH", old_path_.c_str(), 1); }

  // The script names its shell by full path and otherwise uses only echo and exit, so it runs
  // although PATH holds nothing but the stubs. Appending keeps one line per start. The arguments
  // follow a blank, so a start without arguments leaves a line ending in that blank, as in
  // "pavucontrol ".
  void stub(const std::string& name, int exit_code = 0) {
    const fs::path file = dir_.path() / name;
    std::ofstream(file) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << marker().string() << "'\nexit " << exit_code
                        << "\n";
    ::chmod(file.c_str(), 0755);
  }
  fs::path marker() const { return dir_.path() / "started.txt"; }

  // The lines the stubs wrote, waiting a little for them to run.
  std::vector<std::string> started(size_t expected) {
    // Tries up to 200 times with 10 ms between, about two seconds, since a command may answer
    // before its stub has written. The file is read from the top each round, and a missing file
    // counts as no lines. The expected count is only a minimum: whatever has been read is
    // returned, so the caller's comparison also shows surplus lines.
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(marker());
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  Answer call(const char* name) {
    std::promise<Answer> answer;
    Invocation inv{name, json::Value::object(), false, {}, [&](Answer a) { answer.set_value(a); }};
    EXPECT_TRUE(Dispatcher(table_, runtime_).dispatch(std::move(inv)));
    return answer.get_future().get();
  }

  halvore::testing::TempDir dir_;
  std::string old_path_;
  CommandTable table_;
  Runtime runtime_{1};
};

// With both programs present, neither audio command may fall through to the desktop's own settings
// panel.
TEST_F(SettingsLaunchers, TheMixerWinsWhenInstalled) {
  stub("pavucontrol");
  stub("gnome-control-center");
  LogCapture log;
  for (const char* name : {"request_system_audio_access", "request_microphone_access"}) {
    Answer a = call(name);
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
  }
  EXPECT_EQ(started(2), (std::vector<std::string>{"pavucontrol ", "pavucontrol "}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsLaunchers, WithoutTheMixerTheSoundPanelOpens) {
  stub("gnome-control-center", 1);  // exits at once with an error: still started
  LogCapture log;
  EXPECT_TRUE(call("request_system_audio_access").ok);
  // Waiting for this line before the next call fixes the order of the two lines in the marker
  // file.
  EXPECT_EQ(started(1), (std::vector<std::string>{"gnome-control-center sound"}));
  EXPECT_TRUE(call("request_screen_capture_settings").ok);
  EXPECT_EQ(started(2), (std::vector<std::string>{"gnome-control-center sound", "gnome-control-center privacy"}));
  EXPECT_TRUE(log.lines().empty());
}

// The folder on PATH is empty, so every start fails. The caller cannot tell this from the answer,
// which is the same as for a success; only the warning shows it.
TEST_F(SettingsLaunchers, NothingInstalledLogsAWarningAndStillAnswersNull) {
  LogCapture log;
  for (const char* name :
       {"request_system_audio_access", "request_microphone_access", "request_screen_capture_settings"}) {
    Answer a = call(name);
    EXPECT_TRUE(a.ok) << name;
    EXPECT_TRUE(a.value.is_null()) << name;
  }
  const auto lines = log.lines();
  EXPECT_EQ(LogCapture::count(lines, AUDIO_TARGET, "WARN", "Failed to open audio settings on Linux"), 1u);
  EXPECT_EQ(LogCapture::count(lines, AUDIO_TARGET, "WARN", "Failed to open microphone settings on Linux"), 1u);
  EXPECT_EQ(
      LogCapture::count(lines, "halvore_lib::permissions", "WARN", "Failed to open screen capture settings on Linux"),
      1u);
  EXPECT_EQ(lines.size(), 3u);
}

TEST(SettingsLauncherOrder, PrivacyPanelFirstThenTheSettingsProgramAlone) {
  std::vector<std::string> tried;
  CommandTable table;
  // Records each attempt as one line and reports success only for the second. Arguments are added
  // with a leading blank, so a program without arguments is recorded as its bare name.
  register_settings_launchers(table, [&](const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    tried.push_back(line);
    return tried.size() == 2;  // the first start fails
  });
  Runtime runtime{1};
  std::promise<Answer> answer;
  Invocation inv{
      "request_screen_capture_settings", json::Value::object(), false, {}, [&](Answer a) { answer.set_value(a); }};
  Dispatcher(table, runtime).dispatch(std::move(inv));
  EXPECT_TRUE(answer.get_future().get().ok);
  // The list has exactly two entries: the failed start led to one more try, and the successful one
  // ended the search.
  EXPECT_EQ(tried, (std::vector<std::string>{"gnome-control-center privacy", "gnome-control-center"}));
}

}  // namespace
}  // namespace halvore::permissions

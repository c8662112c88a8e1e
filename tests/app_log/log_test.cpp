/*
 * Tests the log file from line format to rotation, the timing trace, and the listing of log files
 * for support. The logger is one shared state for the process: init opens it on a directory,
 * records are written through free functions, and shutdown closes it, so tests that open it must
 * also close it. Most tests write into a temporary directory and read the file back as text.
 * Switches taken from the environment are set through a guard that restores them.
 */
#include <gtest/gtest.h>
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_log/log.hpp"
#include "app_log/support_log_info.hpp"
#include "latency_debug/latency_debug.hpp"
#include "lib/dispatcher.hpp"
#include "overlay_debug/overlay_debug.hpp"

namespace halvore::app_log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using testing::TempDir;

// Sets or unsets a variable for the scope of one test and restores it after.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer from
  // getenv. A null value unsets the variable, and the name is kept as a bare pointer, so it must
  // outlive the guard.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // A variable that was unset is unset again, not set to an empty string.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A missing file reads as empty and gives no lines, so tests check the line count before indexing.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Builds a UTC time point, so expected texts do not depend on the machine's time zone.
system_clock::time_point at(int y, int mo, int d, int h, int mi, int s) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Growing the file by resize avoids writing its content, which keeps files at the rotation limit
// cheap to make.
void make_file(const fs::path& p, uintmax_t size) {
  { std::ofstream(p, std::ios::binary); }
  fs::resize_file(p, size);
}

class LogFile : public ::testing::Test {
 protected:
  // The destructor body runs before dir_ is destroyed, so the log is closed before its directory
  // goes away. A test may have called shutdown already, so a second call must be harmless.
  ~LogFile() override { shutdown(); }
  fs::path file() const { return dir_.path() / "logs" / "halvore.log"; }
  TempDir dir_;
};

TEST(LogFormat, LineIsDateTimeTargetLevelThenMessageInUtc) {
  EXPECT_EQ(format_line(at(2025, 3, 1, 9, 15, 2), Level::Info, "halvore",
                        "Halvore v0.1.31 starting (linux, log_dir=/home/u/.local/share/com.torvender.halvore/logs)"),
            "[2025-03-01][09:15:02][halvore][INFO] Halvore v0.1.31 starting (linux, "
            "log_dir=/home/u/.local/share/com.torvender.halvore/logs)\n");
  const std::pair<Level, const char*> names[] = {{Level::Error, "ERROR"},
                                                 {Level::Warn, "WARN"},
                                                 {Level::Info, "INFO"},
                                                 {Level::Debug, "DEBUG"},
                                                 {Level::Trace, "TRACE"}};
  for (auto [level, name] : names) EXPECT_EQ(level_name(level), name);
  // The time in the file name uses dashes instead of colons, and every part is padded to a fixed
  // width, so names sort by age.
  EXPECT_EQ(rotated_name(at(2025, 3, 1, 9, 15, 2)), "halvore_2025-03-01_09-15-02.log");
  EXPECT_EQ(rotated_name(at(1999, 12, 31, 23, 59, 59)), "halvore_1999-12-31_23-59-59.log");
}

TEST_F(LogFile, WritesInfoAndAboveOnlyAfterInit) {
  // Records before init or after shutdown are dropped without an error, not kept for later.
  info("early", "dropped before init");
  ASSERT_NO_THROW(init(dir_.path() / "logs"));
  info("halvore_lib::speaker::commands", "kept");
  warn("w", "warned");
  error("e", "failed");
  debug("d", "too detailed");
  write(Level::Trace, "t", "too detailed");
  // This goes to a separate debug channel and must not appear in the log file, which is why three
  // lines are expected below.
  overlay_debug::log("setup: ensuring main overlay visible");
  shutdown();
  info("late", "dropped after shutdown");

  std::vector<std::string> lines = lines_of(file());
  ASSERT_EQ(lines.size(), 3u) << read(file());
  const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
  // The stamp takes 22 characters, 12 for "[2025-03-01]" and 10 for "[09:15:02]"; cutting it off
  // leaves the part that does not change with the clock.
  EXPECT_EQ(lines[0].substr(22), "[halvore_lib::speaker::commands][INFO] kept");
  EXPECT_EQ(lines[1].substr(22), "[w][WARN] warned");
  EXPECT_EQ(lines[2].substr(22), "[e][ERROR] failed");
}

TEST_F(LogFile, RecordsOfManyThreadsStayWholeLines) {
  ASSERT_NO_THROW(init(dir_.path() / "logs"));
  constexpr int THREADS = 8, LINES = 200;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < LINES; ++i) info("t" + std::to_string(t), payload);
    });
  }
  for (auto& th : threads) th.join();
  // Read without a shutdown first, so each record must have reached the file by the time info
  // returns. The expected count is 8 * 200 = 1600 lines.
  std::vector<std::string> lines = lines_of(file());
  ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * LINES));
  // Matches the entire line, so two records mixed together fail even when the line count is right.
  // A single digit is enough for t0 to t7.
  const std::regex whole(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[t\d\]\[INFO\] x{300}$)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(LogRotation, OnlyAFileLargerThanTheLimitIsRotatedAndSevenFilesRemain) {
  struct Case {
    const char* name;
    uintmax_t size;
    std::vector<std::string> rotated_before;
    std::vector<std::string> files_after;  // sorted
  };
  const auto now = at(2025, 3, 1, 9, 15, 2);
  std::vector<std::string> eight;
  for (int i = 1; i <= 8; ++i) eight.push_back("halvore_2024-01-0" + std::to_string(i) + "_00-00-00.log");
  // With eight old files, rotation adds a ninth and the three oldest go: five old ones, the new
  // one and the live log make seven. A file of exactly the limit is not rotated.
  const std::vector<Case> cases = {
      {"exactly the limit", MAX_FILE_SIZE, {}, {"halvore.log"}},
      {"one byte more", MAX_FILE_SIZE + 1, {}, {"halvore.log", "halvore_2025-03-01_09-15-02.log"}},
      {"eight rotated files",
       MAX_FILE_SIZE + 1,
       eight,
       {"halvore.log", "halvore_2024-01-04_00-00-00.log", "halvore_2024-01-05_00-00-00.log",
        "halvore_2024-01-06_00-00-00.log", "halvore_2024-01-07_00-00-00.log", "halvore_2024-01-08_00-00-00.log",
        "halvore_2025-03-01_09-15-02.log"}},
      {"eight rotated files, small log", 10, eight,
       [&] {
         // Old files are removed only when a rotation happens, so a small log leaves all eight in
         // place.
         std::vector<std::string> v = {"halvore.log"};
         v.insert(v.end(), eight.begin(), eight.end());
         return v;
       }()},
  };
  for (const Case& k : cases) {
    TempDir dir;
    make_file(dir.path() / "halvore.log", k.size);
    for (const auto& name : k.rotated_before) make_file(dir.path() / name, 1);
    // Passing a fixed time makes the name of the rotated file predictable.
    ASSERT_NO_THROW(init(dir.path(), now)) << k.name;
    info("x", "after");
    shutdown();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
    // Directory iteration has no set order. In byte order "halvore.log" comes before
    // "halvore_...", since a dot sorts before an underscore.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, k.files_after) << k.name;
    bool rotated = k.size > MAX_FILE_SIZE;
    // The record is stamped with its own time, not with this one, but stamps have a fixed width,
    // so the length is the same.
    const uintmax_t line = format_line(now, Level::Info, "x", "after").size();
    // After a rotation the live log starts empty and holds just this line; otherwise the line is
    // appended to the existing bytes.
    EXPECT_EQ(fs::file_size(dir.path() / "halvore.log"), (rotated ? 0 : k.size) + line) << k.name;
    if (rotated) {
      // The rotated file keeps the full old content size, so nothing is cut or added by the
      // rename.
      EXPECT_EQ(fs::file_size(dir.path() / rotated_name(now)), k.size) << k.name;
    }
  }
}

TEST(LogInit, FailsWhenTheDirectoryOrFileCannotBeMade) {
  TempDir dir;
  make_file(dir.path() / "blocker", 1);
  // Returns the error text, or "no failure" when init succeeds, so that a missing error shows up
  // in the comparisons below.
  auto failure = [](const fs::path& logs) -> std::string {
    try {
      init(logs);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  };
  std::string e = failure(dir.path() / "blocker" / "logs");
  // rfind with position 0 tests for a prefix; the system's own text after it is left open.
  EXPECT_EQ(e.rfind("failed to create the log directory " + (dir.path() / "blocker" / "logs").string() + ": ", 0), 0u)
      << e;
  fs::create_directories(dir.path() / "logs" / "halvore.log");  // a directory in the file's place
  EXPECT_EQ(failure(dir.path() / "logs"), "failed to open the log file " +
                                              (dir.path() / "logs" / "halvore.log").string() +
                                              ": Is a directory (os error 21)");
  // After failed calls to init the logger stays closed, so not even errors are admitted.
  EXPECT_FALSE(admits(Level::Error));
}

TEST_F(LogFile, StartupLineNamesTheResolvedLogDirectory) {
  // log_startup takes no directory and works it out again from the environment, so XDG_DATA_HOME
  // must lead to the same path that init was given.
  ScopedEnv data("XDG_DATA_HOME", dir_.path().c_str());
  const fs::path logs = dir_.path() / "com.torvender.halvore" / "logs";
  ASSERT_NO_THROW(init(logs));
  log_startup();
  std::vector<std::string> lines = lines_of(logs / "halvore.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(22), std::string("[halvore][INFO] Halvore v") + HALVORE_PROJECT_VERSION +
                                     " starting (linux, log_dir=" + logs.string() + ")");
}

TEST_F(LogFile, TimingTraceSwitchesOnFromTheEnvironment) {
  struct Case {
    const char* latency;
    const char* filter;
    bool on;
  };
  // Either variable is enough. The first accepts "1" or "true" in any of the tested letter cases,
  // without trimming blanks; the second needs a lower-case "info", which may stand in a comma
  // list. Bytes that are not valid UTF-8 count as off.
  const Case cases[] = {
      {"TRUE", nullptr, true},   {"True", nullptr, true},      {"true", nullptr, true},   {"1", nullptr, true},
      {"yes", nullptr, false},   {"01", nullptr, false},       {" true", nullptr, false}, {"true ", nullptr, false},
      {nullptr, nullptr, false}, {"false", "warn,info", true}, {nullptr, "info", true},   {nullptr, "INFO", false},
      {"\xff", nullptr, false},  {nullptr, "info\xff", false}, {"0", "debug", false},
  };
  for (const Case& k : cases) {
    // A null value unsets the variable, so settings of the shell that runs the tests cannot leak
    // in. The answer must follow each change, so it cannot be cached for the process.
    ScopedEnv a(latency_debug::LATENCY_ENV, k.latency);
    ScopedEnv b(latency_debug::LOG_FILTER_ENV, k.filter);
    EXPECT_EQ(latency_debug::enabled(), k.on)
        << (k.latency ? k.latency : "<unset>") << " / " << (k.filter ? k.filter : "<unset>");
  }
}

TEST_F(LogFile, TimingLineStandsTwiceUnderBothTargets) {
  ASSERT_NO_THROW(init(dir_.path() / "logs"));
  {
    // With both switches off, the "never" record must leave no trace in the file.
    ScopedEnv off(latency_debug::LATENCY_ENV, nullptr);
    ScopedEnv filter(latency_debug::LOG_FILTER_ENV, nullptr);
    latency_debug::log({{"stage", "never"}});
  }
  ScopedEnv on(latency_debug::LATENCY_ENV, "1");
  latency_debug::log({{"stage", "vad_speech_start"}, {"segment", "3"}});
  // An empty field list still writes both lines, with no blank after the tag.
  latency_debug::log({});
  // Values are written as they are, without quotes, even when they contain blanks or equals signs.
  latency_debug::log({{"api_url", "http://x/y?a=b c"}});
  std::vector<std::string> lines = lines_of(file());
  std::vector<std::string> tails;
  for (const auto& l : lines) tails.push_back(l.substr(22));
  EXPECT_EQ(tails, (std::vector<std::string>{
                       "[halvore_lib::latency_debug][INFO] [latency] stage=vad_speech_start segment=3",
                       "[latency][INFO] [latency] stage=vad_speech_start segment=3",
                       "[halvore_lib::latency_debug][INFO] [latency]",
                       "[latency][INFO] [latency]",
                       "[halvore_lib::latency_debug][INFO] [latency] api_url=http://x/y?a=b c",
                       "[latency][INFO] [latency] api_url=http://x/y?a=b c",
                   }));
}

TEST(SupportLogInfo, ListsRegularFilesSortedByBytes) {
  TempDir dir;
  const fs::path logs = dir.path() / "logs";
  // The first member is the directory and the second the reason when there is none.
  paths::Resolved resolved{logs, {}};

  // Not there yet: the directory's text and no files, no error.
  SupportLogInfo missing = get_support_log_info(resolved);
  EXPECT_EQ(json::dump(to_json(missing)), "{\"logDirectory\":\"" + logs.string() + "\",\"logFiles\":[]}");

  fs::create_directories(logs / "subdir");
  make_file(logs / "halvore_2025-03-01_09-15-02.log", 1);
  make_file(logs / "halvore.log", 1);
  make_file(logs / "notes.txt", 1);
  // A name that is not valid UTF-8 is still listed, with the bad byte replaced by U+FFFD (EF BF
  // BD), so it can go into JSON.
  make_file(logs / "bad\xff.log", 1);
  fs::create_symlink(logs / "halvore.log", logs / "link.log");
  SupportLogInfo info = get_support_log_info(resolved);
  // The subdirectory and the symbolic link are left out, although the link points to a regular
  // file.
  EXPECT_EQ(info.log_files, (std::vector<std::string>{"bad\xEF\xBF\xBD.log", "halvore.log",
                                                      "halvore_2025-03-01_09-15-02.log", "notes.txt"}));

  // A file where the directory should be lists nothing.
  make_file(dir.path() / "plain", 1);
  EXPECT_TRUE(get_support_log_info(paths::Resolved{dir.path() / "plain", {}}).log_files.empty());

  try {
    // Without a directory the call throws, and the stored reason is passed on word for word.
    get_support_log_info(paths::Resolved{std::nullopt, "cannot resolve a directory"});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "cannot resolve a directory");
  }
}

TEST(SupportLogInfo, IsASyncCommandWithoutArguments) {
  CommandTable table;
  register_log_commands(table);
  const Command* c = table.find("get_support_log_info");
  // Stops here when the command is missing, because the checks below dereference the pointer.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mode, Mode::Sync);
  EXPECT_TRUE(c->params.empty());
}

}  // namespace
}  // namespace halvore::app_log

// The folder watch against real inotify. Waits are generous: a report comes
// 750 ms after the first change on an idle machine, and a test that expects
// none waits well past that.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "support/temp_dir.hpp"
#include "wiki/folder_watch.hpp"

namespace halvore::wiki {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

constexpr auto REPORT_WAIT = 5s;     // for a report that must come
constexpr auto QUIET_WAIT = 1800ms;  // for a report that must not come

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Listens on a real event bus, as the program's windows do.
class Reports {
 public:
  explicit Reports(EventBus& bus) {
    bus.listen(std::string(WIKI_FOLDER_CHANGED), [this](const json::Value& payload) {
      std::lock_guard lock(mutex_);
      reports_.push_back(json::read<WikiFolderChangedPayload>(payload).paths);
      changed_.notify_all();
    });
  }

  // The reports once there are `n` of them (or what came within the wait).
  std::vector<Paths> wait_for(size_t n, std::chrono::milliseconds wait = REPORT_WAIT) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return reports_.size() >= n; });
    return reports_;
  }
  // All reports after a quiet spell in which none may be missed.
  std::vector<Paths> settle() {
    std::this_thread::sleep_for(QUIET_WAIT);
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Paths> reports_;
};

class FolderWatchTest : public ::testing::Test {
 protected:
  FolderWatchTest() : reports_(bus_), watch_(bus_sink(bus_)) {
    root_ = tmp_.path() / "wiki";
    fs::create_directories(root_);
  }

  std::string root() const { return root_.string(); }

  testing::TempDir tmp_;
  fs::path root_;
  EventBus bus_;
  Reports reports_;
  FolderWatch watch_;  // last: stopped before the bus and folder go
};

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(FolderWatchTest, SavingWithSeveralEventsGivesOneReport) {
  watch_.start(root());
  {
    std::ofstream out(root_ / "a.md");
    out << "first" << std::flush;
    out << " second" << std::flush;
  }
  ::chmod((root_ / "a.md").c_str(), 0600);
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"a.md"}}));
  EXPECT_EQ(reports_.settle().size(), 1u);
}

TEST_F(FolderWatchTest, ChangesCloseTogetherShareAReport) {
  watch_.start("  " + root() + "\n");
  write_file(root_ / "b.md", "b");
  std::this_thread::sleep_for(200ms);
  write_file(root_ / "a.md", "a");
  write_file(root_ / "sub" / "deep" / "note.md", "deep");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"a.md", "b.md", "sub/deep/note.md"}}));
  EXPECT_EQ(reports_.settle().size(), 1u);
}

TEST_F(FolderWatchTest, RemovalsAndOtherFilesAreNotReported) {
  write_file(root_ / "gone.md", "x");
  watch_.start(root());
  fs::remove(root_ / "gone.md");
  write_file(root_ / "notes.txt", "text");
  write_file(root_ / ".hidden.md", "hidden");
  write_file(root_ / "x.markdown", "long");
  fs::create_directories(root_ / "dir.md");
  EXPECT_TRUE(reports_.settle().empty());
  // Still watching: the next markdown change is reported, alone.
  write_file(root_ / "c.md", "c");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"c.md"}}));
}

TEST_F(FolderWatchTest, RenameReportsTheNewName) {
  write_file(root_ / "x.md", "x");
  watch_.start(root());
  fs::rename(root_ / "x.md", root_ / "y.md");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"y.md"}}));
}

TEST_F(FolderWatchTest, FoldersArrivingLaterAreWatchedWithTheirFiles) {
  // Moved in whole: its files are there before any watch on it exists.
  const fs::path outside = tmp_.path() / "outside";
  write_file(outside / "n0.md", "0");
  write_file(outside / "deep" / "n1.md", "1");
  write_file(outside / "deep" / "skip.txt", "-");
  watch_.start(root());
  fs::rename(outside, root_ / "moved");
  // Made and filled at once, as a copy does.
  write_file(root_ / "copied" / "a" / "b" / "c.md", "c");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"copied/a/b/c.md", "moved/deep/n1.md", "moved/n0.md"}}));
  reports_.settle();
  // Later changes inside the new folders are seen too.
  write_file(root_ / "moved" / "deep" / "n1.md", "changed");
  EXPECT_EQ(reports_.wait_for(2).back(), (Paths{"moved/deep/n1.md"}));
}

TEST_F(FolderWatchTest, RenamedAndRemadeFoldersKeepTheirCurrentPaths) {
  write_file(root_ / "old" / "deep" / "n.md", "n");
  write_file(root_ / "gone" / "g.md", "g");
  watch_.start(root());
  fs::rename(root_ / "old", root_ / "new");
  fs::remove_all(root_ / "gone");
  fs::create_directories(root_ / "gone");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"new/deep/n.md"}}));
  reports_.settle();
  write_file(root_ / "new" / "deep" / "n.md", "changed");
  write_file(root_ / "gone" / "again.md", "again");
  EXPECT_EQ(reports_.wait_for(2).back(), (Paths{"gone/again.md", "new/deep/n.md"}));
}

TEST_F(FolderWatchTest, LinkedFoldersAreFollowedWithoutLooping) {
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root_ / "linked");
  fs::create_directory_symlink(root_, root_ / "loop");
  watch_.start(root());
  write_file(elsewhere / "x.md", "x");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"linked/x.md"}}));
}

TEST_F(FolderWatchTest, StartOnAFileFailsAndKeepsTheRunningWatch) {
  write_file(root_ / "a.md", "a");
  watch_.start(root());
  const std::string file = root() + "/a.md";
  EXPECT_EQ(error_of([&] { watch_.start(" " + file); }), "Not a directory: " + file);
  for (const std::string& p : {root() + "/missing", root() + std::string("\0/sub", 5)}) {
    // (an error text ends at a NUL byte)
    EXPECT_EQ(error_of([&] { watch_.start(p); }), "Not a directory: " + std::string(p.c_str()));
  }
  EXPECT_TRUE(watch_.watching());
  write_file(root_ / "b.md", "b");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"b.md"}}));
}

TEST_F(FolderWatchTest, StartingTwiceReportsEachChangeOnce) {
  watch_.start(root());
  watch_.start(root());
  write_file(root_ / "a.md", "a");
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"a.md"}}));
  EXPECT_EQ(reports_.settle().size(), 1u);
}

TEST_F(FolderWatchTest, WhatWasCollectedBeforeAStopIsStillReported) {
  EXPECT_NO_THROW(watch_.stop());  // nothing watched yet
  watch_.start(root());
  write_file(root_ / "a.md", "a");
  watch_.stop();
  EXPECT_FALSE(watch_.watching());
  EXPECT_EQ(reports_.wait_for(1), (std::vector<Paths>{{"a.md"}}));
  write_file(root_ / "b.md", "b");
  EXPECT_EQ(reports_.settle().size(), 1u);
}

TEST_F(FolderWatchTest, PoisonedSlotFailsBothCommands) {
  watch_.poison_for_test();
  const std::string text = "Watcher lock failed: poisoned lock: another task failed inside";
  EXPECT_EQ(error_of([&] { watch_.stop(); }), text);
  EXPECT_EQ(error_of([&] { watch_.start(root()); }), text);
}

}  // namespace
}  // namespace halvore::wiki

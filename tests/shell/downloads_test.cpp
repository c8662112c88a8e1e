/*
 * Checks the steps that bring a page's download to disk: whether the address may be downloaded,
 * what the file is called, which folder it goes to, and how it is published there. The later tests
 * work in a temporary folder of their own and follow the order make_download_temp, write,
 * publish_download, so the data arrives under a hidden name and gets its final one only at the
 * end. Leftovers of processes that have ended are cleared by remove_abandoned_downloads.
 */
#include "shell/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace halvore::shell {
namespace {

namespace fs = std::filesystem;

TEST(Downloads, OnlyOurPagesMayDownload) {
  struct Case {
    std::string url, page;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"blob:halvore://localhost/0f6c-11", "halvore://localhost/chats/view/1", true},
      {"data:text/plain,hello", "halvore://localhost/", true},
      {"blob:halvore://localhost/0f6c-11", "halvore://localhost", true},
      // A blob of another origin, or our blob from a page elsewhere.
      {"blob:https://example.com/0f6c-11", "halvore://localhost/", false},
      {"blob:halvore://localhost.evil.com/1", "halvore://localhost/", false},
      {"blob:null/0f6c-11", "halvore://localhost/", false},
      {"blob:halvore://localhost/0f6c-11", "https://example.com/", false},
      {"data:text/plain,hello", "about:blank", false},
      {"data:text/plain,hello", "", false},
      // Addresses a page could point at the network or the disk.
      {"https://example.com/file.zip", "halvore://localhost/", false},
      {"file:///etc/passwd", "halvore://localhost/", false},
      {"halvore://localhost/index.html", "halvore://localhost/", false},
      {"", "halvore://localhost/", false},
  };
  // Both addresses count: a blob must carry our exact origin, and the asking page must be ours as
  // well. Neither makes up for the other, and for data addresses the page alone decides.
  for (const auto& c : cases) {
    EXPECT_EQ(is_page_download(c.url, c.page), c.accepted) << c.url << " from " << c.page;
  }
}

TEST(Downloads, OfferedNamesBecomePlainFileNames) {
  // The limit is 200 bytes and the extension is kept, so ".csv" leaves 196 bytes for the stem.
  const std::string long_stem(300, 'a');
  const std::string long_utf8 = std::string(196, 'b') + "\xC3\xA9\xC3\xA9" + ".md";  // an é straddles the cut
  struct Case {
    std::string offered, saved;
  };
  // Separators and control characters become underscores, and leading dots go: "../../.bashrc"
  // turns into ".._.._.bashrc" and then "_.._.bashrc". Trailing dots and spaces go too, and a name
  // with nothing left becomes "download".
  const std::vector<Case> cases = {
      {"q_a__design_roun.md", "q_a__design_roun.md"},
      {"code.ts", "code.ts"},
      {"Résumé notes.md", "Résumé notes.md"},
      {"../../.bashrc", "_.._.bashrc"},
      {"..", "download"},
      {".", "download"},
      {"...md", "md"},
      {".hidden", "hidden"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {"/etc/passwd", "_etc_passwd"},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {"trailing. . ", "trailing"},
      {"", "download"},
      {"   ", "download"},
      {long_stem + ".csv", std::string(196, 'a') + ".csv"},
      {long_utf8, std::string(196, 'b') + ".md"},
  };
  // For long_utf8, ".md" leaves 197 bytes for the stem. The 197th is the first half of an é, so
  // the cut steps back to 196 and the result has 199 bytes.
  for (const auto& c : cases) {
    std::string saved = safe_file_name(c.offered);
    EXPECT_EQ(saved, c.saved) << c.offered;
    EXPECT_EQ(saved.find('/'), std::string::npos);
    EXPECT_LE(saved.size(), 200u);
  }
}

TEST(Downloads, NumberedNamesKeepTheExtension) {
  struct Case {
    std::string name;
    int n;
    std::string numbered;
  };
  // The number goes before the last dot, so only ".gz" counts as the extension of
  // "archive.tar.gz"; 0 leaves the name alone, and a name without a dot gets the number at its
  // end.
  const std::vector<Case> cases = {
      {"notes.md", 0, "notes.md"},
      {"notes.md", 1, "notes (1).md"},
      {"notes.md", 12, "notes (12).md"},
      {"Makefile", 2, "Makefile (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.numbered);
}

TEST(Downloads, DownloadFolderIsTheUsersElseDownloadsInHome) {
  EXPECT_EQ(choose_download_dir("/home/u/Téléchargements", "/home/u"), "/home/u/Téléchargements");
  // A null or empty user folder means Downloads in the home folder, and a slash at the end of the
  // home path is not doubled.
  EXPECT_EQ(choose_download_dir(nullptr, "/home/u"), "/home/u/Downloads");
  EXPECT_EQ(choose_download_dir("", "/home/u/"), "/home/u/Downloads");
}

class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string, which afterwards holds
    // the real path.
    std::string pattern = (fs::temp_directory_path() / "halvore-downloads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // Deleting entries needs write permission on their folder, so the mode is put back before the
  // removal in case a test took it away.
  void TearDown() override {
    ::chmod(root_.c_str(), 0755);
    fs::remove_all(root_);
  }

  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  // One download from start to end, as the shell runs it.
  Published save(const std::string& dir, const std::string& name, const std::string& text) {
    TempFile temp = make_download_temp(dir);
    // An ASSERT cannot be used in a function that returns a value, so a failure here is noted and
    // the steps go on.
    EXPECT_EQ(temp.error, "");
    write(temp.path, text);
    return publish_download(dir, temp.path, name);
  }

  std::string root_;
};

TEST_F(DownloadFolder, SameNameGetsNumberedAndNothingIsOverwritten) {
  // With number 1 taken beforehand, the first save gets the plain name, the second skips to 2 and
  // the third gets 3.
  write(root_ + "/notes (1).md", "someone else's");
  Published a = save(root_, "notes.md", "first");
  Published b = save(root_, "notes.md", "second");
  Published c = save(root_, "notes.md", "third");
  EXPECT_EQ(a.name, "notes.md");
  EXPECT_EQ(a.path, root_ + "/notes.md");
  EXPECT_EQ(b.name, "notes (2).md");
  EXPECT_EQ(c.name, "notes (3).md");
  EXPECT_EQ(read(root_ + "/notes.md"), "first");
  EXPECT_EQ(read(root_ + "/notes (1).md"), "someone else's");
  EXPECT_EQ(read(root_ + "/notes (2).md"), "second");
  EXPECT_EQ(read(root_ + "/notes (3).md"), "third");
  // No temporary file stays behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"notes (1).md", "notes (2).md", "notes (3).md", "notes.md"}));
}

TEST_F(DownloadFolder, MissingFolderIsCreatedAndAFileInTheWayIsAnError) {
  std::string nested = root_ + "/a/Downloads";
  EXPECT_EQ(ensure_dir(nested), std::nullopt);
  EXPECT_TRUE(fs::is_directory(nested));
  // A folder that already exists counts as success, so the call can be repeated before each
  // download.
  EXPECT_EQ(ensure_dir(nested), std::nullopt);
  EXPECT_EQ(save(nested, "x.txt", "x").name, "x.txt");

  write(root_ + "/file", "");
  auto error = ensure_dir(root_ + "/file");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Could not create the download folder " + root_ + "/file: Not a directory");
}

TEST_F(DownloadFolder, ReadOnlyFolderFailsWithAReasonAndLeavesNothing) {
  // Permission bits do not stop root, so the expected failure would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ::chmod(root_.c_str(), 0555);
  TempFile temp = make_download_temp(root_);
  EXPECT_EQ(temp.path, "");
  EXPECT_EQ(temp.error, "Could not save the file in " + root_ + ": Permission denied");
}

TEST_F(DownloadFolder, FailedPublishRemovesTheTemporaryFile) {
  TempFile temp = make_download_temp(root_);
  write(temp.path, "data");
  // The target folder has gone away between the download and its naming.
  Published p = publish_download(root_ + "/gone", temp.path, "x.txt");
  // Failure shows as an empty path with the reason in error; the temporary file is gone too,
  // though it lay in root_ and not in the missing folder.
  EXPECT_EQ(p.path, "");
  EXPECT_EQ(p.error, "Could not save x.txt: No such file or directory");
  EXPECT_TRUE(names().empty());
}

TEST_F(DownloadFolder, OnlyTheTemporaryFilesOfEndedRunsAreRemoved) {
  // A process that has ended: its id is free (until reused, which at worst
  // keeps a leftover).
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // _exit ends the child without running the exit handlers or flushing the buffers it inherited
  // from the test process.
  if (ended == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie and its id still counts as in use.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string prefix = ".halvore-download-";
  const std::string of_ended = prefix + std::to_string(ended) + "-a1B2c3";
  // The parent of this test process serves as another process that is still running.
  const std::string of_running = prefix + std::to_string(::getppid()) + "-a1B2c3";
  TempFile ours = make_download_temp(root_);
  ASSERT_EQ(ours.error, "");
  write(ours.path, "arriving");
  write(root_ + "/" + of_ended, "half");
  write(root_ + "/" + of_running, "arriving elsewhere");
  // Not a temporary file of ours, however close the name.
  for (const std::string& name :
       std::vector<std::string>{prefix + "a1B2c3", prefix + std::to_string(ended) + "-a1B2c3.md",
                                prefix + std::to_string(ended), "notes.md", "halvore-download-1-a1B2c3"}) {
    write(root_ + "/" + name, "keep");
  }
  // These two names fit the pattern, with the ended id and six characters after the dash, but a
  // folder and a link are not regular files and must stay.
  fs::create_directory(root_ + "/" + prefix + std::to_string(ended) + "-dir123");
  fs::create_symlink(root_ + "/notes.md", root_ + "/" + prefix + std::to_string(ended) + "-link12");

  EXPECT_EQ(remove_abandoned_downloads(root_), 1);
  auto left = names();
  EXPECT_EQ(std::count(left.begin(), left.end(), of_ended), 0);
  // Nine remain: our own file, the one of the running process, the five near misses, the folder
  // and the link.
  EXPECT_EQ(left.size(), 9u);
  EXPECT_EQ(read(ours.path), "arriving");
  EXPECT_EQ(read(root_ + "/" + of_running), "arriving elsewhere");
  EXPECT_EQ(read(root_ + "/notes.md"), "keep");
  EXPECT_EQ(remove_abandoned_downloads(root_ + "/missing"), 0);
}

}  // namespace
}  // namespace halvore::shell

/*
 * Checks which files of a wiki folder are listed, which can be read, and what a failure does to
 * the whole call. Most tests start from the same folder, built anew by the fixture, with links,
 * hidden names, odd extensions, a blank file and one that is not UTF-8. Listing goes by names and
 * entry types alone, reading also looks at the content, and scanning reads what the listing found.
 * A path that does not qualify is skipped silently, whereas a file with broken text fails the
 * call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"
#include "support/temp_dir.hpp"
#include "wiki/wiki_files.hpp"

namespace halvore::wiki {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next step looks at it.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A folder with every kind of entry the listing and the reads must tell
// apart, and one markdown file beside it (outside the folder).
class WikiFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // One level below the temporary directory, which leaves room for files that are outside the
    // wiki yet still removed with the test.
    root_ = tmp_.path() / "wiki";
    write_file(root_ / "Notes.md", "notes");
    write_file(root_ / "a.md", "alpha");
    write_file(root_ / "a" / "b.md", "beta");
    write_file(root_ / "README.MD", "readme");
    write_file(root_ / ".hidden.md", "hidden");
    write_file(root_ / "x.markdown", "long extension");
    write_file(root_ / "x.mdx", "mdx");
    write_file(root_ / "x.md.bak", "backup");
    write_file(root_ / ".md", "dot only");
    write_file(root_ / "notes.txt", "text");
    fs::create_directories(root_ / "dir.md");
    write_file(root_ / ".obsidian" / "workspace.md", "workspace");
    write_file(root_ / "sub" / "note.md", "sub note");
    // On Linux a backslash is an ordinary character in a name, so this is one file directly in the
    // root.
    write_file(root_ / "c\\d.md", "backslash in name");
    // Whitespace only: the listing includes it, but every kind of read skips it.
    write_file(root_ / "blank.md", "  \n\t\r\n ");
    write_file(root_ / "one.md", "x");
    // FF and FE never occur in UTF-8. The name is a good one, so the file is listed, and any read
    // that reaches it throws.
    write_file(root_ / "bad.md", std::string("ok \xff\xfe broken"));
    // The target is relative to the link's own folder, so it means the a.md beside it.
    fs::create_symlink("a.md", root_ / "link.md");
    fs::create_directories(tmp_.path() / "elsewhere");
    write_file(tmp_.path() / "elsewhere" / "linked.md", "behind a linked folder");
    fs::create_directory_symlink(tmp_.path() / "elsewhere", root_ / "linked");
    write_file(tmp_.path() / "outside.md", "outside the folder");
  }

  std::string root() const { return root_.string(); }

  testing::TempDir tmp_;
  fs::path root_;
};

// Returns a text even when nothing is thrown, so a missing error shows up as a failed comparison.
// Exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(MarkdownRule, NameOnly) {
  struct Case {
    const char* path;
    bool markdown;
  };
  // Only the text of the path counts; none of these files exist. The last name decides: it must
  // not start with a dot, needs something before the extension and must be valid UTF-8, while a
  // hidden folder on the way does no harm. A slash at the end is ignored, so "a.md/" still counts.
  const Case cases[] = {
      {"a.md", true},      {"README.MD", true},    {"x.Md", true},
      {"x.mD", true},      {"dir/sub/n.md", true}, {".obsidian/workspace.md", true},
      {"a.b.md", true},    {"x.markdown", false},  {"x.mdx", false},
      {"x.md.bak", false}, {".md", false},         {".notes.md", false},
      {"..md", false},     {"md", false},          {"x.", false},
      {"", false},         {"dir/..", false},      {"/", false},
      {"x.m", false},      {"\xff.md", false},     {"a.md/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_markdown_file(c.path), c.markdown) << c.path;
}

TEST(RelativePathText, LossyAndForwardSlashes) {
  EXPECT_EQ(relative_path_text("sub\\note.md"), "sub/note.md");
  EXPECT_EQ(relative_path_text("a\xff.md"), "a\xEF\xBF\xBD.md");
}

TEST_F(WikiFolder, ListingIsSortedByBytesAndSkipsLinksAndNonMarkdown) {
  // Byte order puts '.' before capitals and capitals before small letters. "a.md" comes before
  // "a/b.md" because '.' is 2E and '/' is 2F. bad.md and blank.md appear since no content is read,
  // and c\d.md is shown with a forward slash.
  const std::vector<std::string> expected = {
      ".obsidian/workspace.md",
      "Notes.md",
      "README.MD",
      "a.md",
      "a/b.md",
      "bad.md",
      "blank.md",
      "c/d.md",
      "one.md",
      "sub/note.md",
  };
  EXPECT_EQ(list_wiki_folder_paths(root()), expected);
  EXPECT_EQ(list_wiki_folder_paths("  \t" + root() + "\n "), expected);
  // A root that is itself a link to a folder is followed.
  fs::create_directory_symlink(root_, tmp_.path() / "root-link");
  EXPECT_EQ(list_wiki_folder_paths((tmp_.path() / "root-link").string()), expected);
}

TEST_F(WikiFolder, ListingNeedsAFolder) {
  // The length 5 keeps the NUL byte inside the last path. Cut off at that byte it would name the
  // existing root, so it must be refused whole and not shortened.
  for (const std::string& p :
       {root() + "/Notes.md", root() + "/missing", std::string(), root() + std::string("\0/sub", 5)}) {
    // (an error text ends at a NUL byte)
    EXPECT_EQ(error_of([&] { list_wiki_folder_paths(p); }), "Not a directory: " + std::string(p.c_str()));
  }
}

TEST_F(WikiFolder, ReadsOneEntryPerAcceptedPath) {
  struct Case {
    std::string rel;
    std::optional<WikiFileEntry> entry;  // nullopt: skipped
  };
  // An entry carries the path as it was asked for, with only backslashes turned: "./a.md" keeps
  // its "./". A ".." is refused even where the result would stay inside, as in "sub/../Notes.md".
  // Linked files and folders are left out of the listing but can be read when named.
  const std::vector<Case> cases = {
      {"Notes.md", WikiFileEntry{"Notes.md", "notes"}},
      {"sub\\note.md", WikiFileEntry{"sub/note.md", "sub note"}},
      {"link.md", WikiFileEntry{"link.md", "alpha"}},  // a link inside the folder is followed
      {".obsidian/workspace.md", WikiFileEntry{".obsidian/workspace.md", "workspace"}},
      {"one.md", WikiFileEntry{"one.md", "x"}},
      {"./a.md", WikiFileEntry{"./a.md", "alpha"}},
      {"blank.md", std::nullopt},
      {"x.markdown", std::nullopt},
      {".hidden.md", std::nullopt},
      {"dir.md", std::nullopt},
      {"missing.md", std::nullopt},
      {"c/d.md", std::nullopt},  // listed from c\d.md, but no folder c holds it
      {"notes.txt", std::nullopt},
      {"", std::nullopt},
      // Paths that would leave the folder.
      {"../outside.md", std::nullopt},
      {"..\\outside.md", std::nullopt},
      {"sub/../../outside.md", std::nullopt},
      {"sub/../Notes.md", std::nullopt},
      {(fs::path(tmp_.path()) / "outside.md").string(), std::nullopt},
      {std::string("Notes.md\0/../x", 15), std::nullopt},  // the system would see Notes.md
      {"linked/linked.md", WikiFileEntry{"linked/linked.md", "behind a linked folder"}},
  };
  for (const auto& c : cases) {
    // One path per call, so a skipped path shows as an empty result.
    auto got = read_wiki_files(root(), {c.rel});
    if (c.entry) {
      ASSERT_EQ(got.size(), 1u) << c.rel;
      EXPECT_EQ(got[0].relative_path, c.entry->relative_path);
      EXPECT_EQ(got[0].content, c.entry->content);
    } else {
      EXPECT_TRUE(got.empty()) << c.rel;
    }
  }
}

TEST_F(WikiFolder, ReadsKeepOrderAndDuplicates) {
  // Four paths give three entries: the missing one leaves no gap or placeholder, and one.md is
  // read twice. Blanks around the root are trimmed.
  auto got = read_wiki_files(" " + root() + " ", {"one.md", "missing.md", "Notes.md", "one.md"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].relative_path, "one.md");
  EXPECT_EQ(got[1].relative_path, "Notes.md");
  EXPECT_EQ(got[2].relative_path, "one.md");
  // Relative paths are not trimmed.
  EXPECT_TRUE(read_wiki_files(root(), {" one.md"}).empty());
}

TEST_F(WikiFolder, OneFailedReadFailsTheWholeCall) {
  // Notes.md is readable and comes first, yet the caller gets no entries at all, only the error.
  EXPECT_EQ(error_of([&] {
              read_wiki_files(root(), {"Notes.md", "bad.md"});
            }),
            "Failed to read bad.md: stream did not contain valid UTF-8");
  EXPECT_EQ(error_of([&] { scan_wiki_folder(root()); }), "Failed to read bad.md: stream did not contain valid UTF-8");
}

TEST_F(WikiFolder, ScanReadsTheListing) {
  // With bad.md in place the scan would throw. Of the nine other listed paths two drop out on
  // reading: blank.md has no text, and c/d.md names a folder that does not exist.
  fs::remove(root_ / "bad.md");
  auto got = scan_wiki_folder(root());
  std::vector<std::string> paths;
  for (const auto& e : got) paths.push_back(e.relative_path);
  EXPECT_EQ(paths, (std::vector<std::string>{".obsidian/workspace.md", "Notes.md", "README.MD", "a.md", "a/b.md",
                                             "one.md", "sub/note.md"}));
}

TEST_F(WikiFolder, MissingRootReadsNothing) {
  // Unlike the listing, which reports "Not a directory", a read treats a missing root as one where
  // no path can be found.
  EXPECT_TRUE(read_wiki_files(root() + "/missing", {"Notes.md"}).empty());
  EXPECT_TRUE(read_wiki_files("", {"Notes.md"}).empty());
}

TEST_F(WikiFolder, AbsoluteReadsTrimAndSkip) {
  const std::string one = root() + "/one.md";
  auto got = read_wiki_files_absolute(
      {"", "   ", "  " + one + "\n", root() + "/x.markdown", root() + "/blank.md", root() + "/missing.md"});
  ASSERT_EQ(got.size(), 1u);
  // The entry holds the full path after trimming, though the field is named for relative ones.
  EXPECT_EQ(got[0].relative_path, one);
  EXPECT_EQ(got[0].content, "x");
  const std::string bad = root() + "/bad.md";
  EXPECT_EQ(error_of([&] {
              // The error names the trimmed path, without the blank in front.
              read_wiki_files_absolute({one, " " + bad});
            }),
            "Failed to read " + bad + ": stream did not contain valid UTF-8");
}

TEST(WikiFileEntryJson, RelativePathFirst) {
  // Comparing the written text, not the parsed values, is what pins the order of the keys.
  EXPECT_EQ(json::dump(json::write(std::vector<WikiFileEntry>{{"a.md", "hi\n"}})),
            R"([{"relative_path":"a.md","content":"hi\n"}])");
}

}  // namespace
}  // namespace halvore::wiki

#include <gtest/gtest.h>

#include <stdexcept>

#include "wiki/dialogs.hpp"

namespace halvore::wiki {
namespace {

// An empty optional stands for a cancelled dialog. With `fail` set, the pickers record their
// arguments first and then throw.
struct FakeDialogs : FileDialogs {
  std::optional<std::string> folder;
  std::optional<std::vector<std::string>> files;
  bool fail = false;
  std::string title, filter_name;
  std::vector<std::string> patterns;

  std::optional<std::string> pick_folder(const std::string& t) override {
    title = t;
    if (fail) throw std::runtime_error("no display");
    return folder;
  }
  std::optional<std::vector<std::string>> pick_files(const std::string& t, const std::string& name,
                                                     const std::vector<std::string>& p) override {
    title = t;
    filter_name = name;
    patterns = p;
    if (fail) throw std::runtime_error("no display");
    return files;
  }
};

TEST(WikiDialogs, FolderChosenCancelledOrFailed) {
  FakeDialogs d;
  // The byte FF cannot occur in UTF-8, so the JSON text carries the replacement character EF BF BD
  // in its place.
  d.folder = std::string("/home/u/wiki\\x\xff");
  EXPECT_EQ(pick_wiki_folder(d), json::Value("/home/u/wiki\\x\xEF\xBF\xBD"));  // backslash kept
  EXPECT_EQ(d.title, "Choose wiki folder");
  d.folder.reset();
  EXPECT_TRUE(pick_wiki_folder(d).is_null());
  d.fail = true;
  EXPECT_TRUE(pick_wiki_folder(d).is_null());
}

TEST(WikiDialogs, FilesChosenCancelledOrFailed) {
  FakeDialogs d;
  d.files = std::vector<std::string>{"/b.md", "/a.markdown"};
  // The files keep the order the dialog gave; they are not sorted.
  EXPECT_EQ(pick_wiki_markdown_files(d), (std::vector<std::string>{"/b.md", "/a.markdown"}));
  EXPECT_EQ(d.title, "Choose markdown files");
  EXPECT_EQ(d.filter_name, "Markdown");
  d.files.reset();
  EXPECT_TRUE(pick_wiki_markdown_files(d).empty());
  d.fail = true;
  EXPECT_TRUE(pick_wiki_markdown_files(d).empty());
}

}  // namespace
}  // namespace halvore::wiki

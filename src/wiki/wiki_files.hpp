// The wiki folder: which files count as markdown, the listing of a folder's
// markdown files and the reading of chosen files into `WikiFileEntry` records.
//
// Paths are handled as bytes (Linux file names need not be UTF-8); they turn
// into text only where they leave the back end, by `relative_path_text`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace halvore::wiki {

// One markdown file that was read. Written with `relative_path` first.
struct WikiFileEntry {
  std::string relative_path;  // "/" separators; the absolute path for absolute reads
  std::string content;        // the whole file, untouched
};

// True when the last component of `path` is a markdown file name: an
// extension of exactly two characters folding to "md" under ASCII case
// folding, and a valid UTF-8 name that does not begin with ".". Only the name
// is tested, so a file inside a hidden folder passes; whether the path is a
// regular file is the caller's test.
bool is_markdown_file(std::string_view path);

// A path as the front end sees it: invalid UTF-8 as U+FFFD, then every
// backslash as "/" (also one that is part of a file name).
std::string relative_path_text(std::string_view path);

// File-type tests that follow links; false for a missing path.
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// Unicode white space removed from both ends (paths from the front end).
std::string trim_path(std::string_view path);

// The relative path texts of every markdown regular file under `root`, sorted
// by bytes. Symbolic links are never followed, except a root that is itself a
// link to a folder; hidden folders are entered; folders that cannot be read
// are skipped. Throws CommandError "Not a directory: {root}".
std::vector<std::string> collect_markdown_paths(const std::string& root);

// Reads the given paths below `root`, in their order (a path given twice gives
// two entries). Backslashes become "/" first. Paths that are absolute or hold
// a ".." component are skipped, as are paths that are not markdown regular
// files (links inside the folder are followed) and blank files. Any read
// failure fails the whole call: CommandError "Failed to read {path}: {cause}".
std::vector<WikiFileEntry> read_markdown_files_at_paths(const std::string& root,
                                                        const std::vector<std::string>& relative_paths);

// The commands. Each trims `path` (the relative paths are taken as given).
std::vector<std::string> list_wiki_folder_paths(const std::string& path);
std::vector<WikiFileEntry> scan_wiki_folder(const std::string& path);
std::vector<WikiFileEntry> read_wiki_files(const std::string& path, const std::vector<std::string>& relative_paths);
// Files chosen by the user anywhere on the machine; each path is trimmed and
// empty ones are skipped; `relative_path` is the trimmed path as text.
std::vector<WikiFileEntry> read_wiki_files_absolute(const std::vector<std::string>& paths);

}  // namespace halvore::wiki

namespace halvore::json {
template <>
struct Record<wiki::WikiFileEntry> {
  static constexpr std::string_view name = "WikiFileEntry";
  static constexpr auto fields = std::tuple{
      field("relative_path", &wiki::WikiFileEntry::relative_path),
      field("content", &wiki::WikiFileEntry::content),
  };
};
}  // namespace halvore::json

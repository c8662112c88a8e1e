// Files that app pages hand to the user (exports, code, tables, diagrams):
// which downloads are accepted, the name a file is saved under, and saving it
// without ever replacing a file that is already there. Plain C++ and POSIX;
// the WebKit side is webkit_downloads.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvore::shell {

// True for a download that one of our own pages started: the page is on the
// app's origin and the address is a blob of that origin or a data: address
// (which the page made itself). Everything else is refused.
bool is_page_download(std::string_view url, std::string_view page_uri);

// The offered name as a plain file name: no path separators, no control
// characters, no leading dots (so neither ".." nor a hidden file), no
// trailing dots or spaces, at most 200 bytes (cut on a character boundary,
// keeping the extension); "download" when nothing is left.
std::string safe_file_name(std::string_view offered);

// `name` for n = 0, else the stem, " (n)" and the extension:
// "notes.md" -> "notes (2).md"; "Makefile" -> "Makefile (1)".
std::string numbered_name(std::string_view name, int n);

// The folder downloads go to: the user's download directory when one is set,
// else "Downloads" in the home folder.
std::string choose_download_dir(const char* user_download_dir, std::string_view home);

// Creates the folder (and its parents) when missing. An error text when that
// fails or it is not a folder.
std::optional<std::string> ensure_dir(const std::string& dir);

// A new empty file in `dir` for the data while it arrives, under a hidden
// name that no download is saved as and that names this process. The path,
// or an error text.
struct TempFile {
  std::string path;
  std::string error;
};
TempFile make_download_temp(const std::string& dir);

// Removes from `dir` the temporary files of downloads whose process has
// ended without finishing them (a crash, a power cut); files of processes
// still running, this one's and every other file are left alone. How many
// were removed.
int remove_abandoned_downloads(const std::string& dir);

// Gives the finished file at `temp_path` (in `dir`) its final name: `name`,
// else "name (1)", "name (2)"… The first free name is taken atomically (a
// hard link, or a rename that refuses to replace, or an exclusive create and
// copy where the file system has neither), so an existing file is never
// replaced and a file under the final name is always complete. The temporary
// file is gone afterwards, on success and on failure.
struct Published {
  std::string path;   // the saved file; empty on failure
  std::string name;   // its file name
  std::string error;  // why it failed
};
Published publish_download(const std::string& dir, const std::string& temp_path, std::string_view name);

}  // namespace halvore::shell

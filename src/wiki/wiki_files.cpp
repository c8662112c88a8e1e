#include "wiki/wiki_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/dispatcher.hpp"
#include "lib/text.hpp"

namespace halvore::wiki {

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The last component of a path, trailing slashes ignored; empty for "/", "."
// and ".." (which name no file).
std::string_view file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// A relative path from the front end that would leave the folder it is
// joined onto: an absolute path replaces the folder, ".." climbs out of it.
bool leaves_folder(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return true;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The whole file as text; throws the cause as text.
std::string read_text_file(const std::string& path, const std::string& shown_path) {
  auto fail = [&](const std::string& cause) { return CommandError("Failed to read " + shown_path + ": " + cause); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(os_error_text(errno));
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw fail(os_error_text(err));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(data)) throw fail("stream did not contain valid UTF-8");
  return data;
}

// A path with a NUL byte names no file (the system would see a shorter one);
// the empty path names none either.
bool names_no_file(const std::string& path) { return path.empty() || path.find('\0') != std::string::npos; }

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

}  // namespace

bool is_directory(const std::string& path) {
  struct stat st {};
  return !names_no_file(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return !names_no_file(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_markdown_file(std::string_view path) {
  std::string_view name = file_name(path);
  if (name.empty()) return false;
  // A name whose only dot is its first character (".md") has no extension.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 2) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower(ext[0]) != 'm' || lower(ext[1]) != 'd') return false;
  if (!text::is_valid_utf8(name)) return false;
  return name.front() != '.';
}

std::string relative_path_text(std::string_view path) {
  std::string text = text::utf8_lossy(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string trim_path(std::string_view path) {
  // Paths arrive as JSON strings, so they are valid UTF-8; anything else is
  // decoded lossily first so that trimming stays well defined.
  std::string text = text::is_valid_utf8(path) ? std::string(path) : text::utf8_lossy(path);
  return std::string(text::trim_white_space(text));
}

std::vector<std::string> collect_markdown_paths(const std::string& root) {
  if (!is_directory(root)) throw CommandError("Not a directory: " + root);

  std::vector<std::string> found;
  // Folders still to read, as paths relative to the root ("" is the root).
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    std::string dir_path = rel.empty() ? root : root + "/" + rel;
    // Below the root a folder is opened without following a link, so a link
    // swapped in after it was listed is not entered either.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW);
    int fd = ::open(dir_path.c_str(), flags);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
      if (type == DT_DIR) {
        pending.push_back(std::move(child));
      } else if (type == DT_REG && is_markdown_file(name)) {
        found.push_back(relative_path_text(child));
      }
    }
    ::closedir(dir);
  }
  std::stable_sort(found.begin(), found.end());
  return found;
}

std::vector<WikiFileEntry> read_markdown_files_at_paths(const std::string& root,
                                                        const std::vector<std::string>& relative_paths) {
  std::vector<WikiFileEntry> entries;
  // An empty root would make every path relative to the working directory.
  if (root.empty()) return entries;
  for (const std::string& given : relative_paths) {
    std::string rel = given;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (leaves_folder(rel)) continue;
    std::string full = root.back() == '/' ? root + rel : root + "/" + rel;
    if (!is_regular_file(full) || !is_markdown_file(full)) continue;
    std::string content = read_text_file(full, rel);
    if (is_blank(content)) continue;
    entries.push_back({std::move(rel), std::move(content)});
  }
  return entries;
}

std::vector<std::string> list_wiki_folder_paths(const std::string& path) {
  return collect_markdown_paths(trim_path(path));
}

std::vector<WikiFileEntry> scan_wiki_folder(const std::string& path) {
  std::string root = trim_path(path);
  return read_markdown_files_at_paths(root, collect_markdown_paths(root));
}

std::vector<WikiFileEntry> read_wiki_files(const std::string& path, const std::vector<std::string>& relative_paths) {
  return read_markdown_files_at_paths(trim_path(path), relative_paths);
}

std::vector<WikiFileEntry> read_wiki_files_absolute(const std::vector<std::string>& paths) {
  std::vector<WikiFileEntry> entries;
  for (const std::string& given : paths) {
    std::string path = trim_path(given);
    if (path.empty()) continue;
    if (!is_regular_file(path) || !is_markdown_file(path)) continue;
    std::string content = read_text_file(path, path);
    if (is_blank(content)) continue;
    entries.push_back({relative_path_text(path), std::move(content)});
  }
  return entries;
}

}  // namespace halvore::wiki

#include "shell/downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "shell/origin.hpp"

namespace halvore::shell {

namespace {

// Room for " (NNNN)" and the rest of a 255-byte file name.
constexpr size_t MAX_NAME_BYTES = 200;
constexpr size_t MAX_EXTENSION_BYTES = 20;
// Past this many taken names the folder is not one a person keeps by hand.
constexpr int MAX_NUMBER = 9999;
// A download's temporary file: this, the writing process's id, "-" and six
// random characters.
constexpr std::string_view TEMP_PREFIX = ".halvore-download-";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first `max` bytes of `s` or fewer, never splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && is_continuation(static_cast<unsigned char>(s[end]))) --end;
  return s.substr(0, end);
}

// Where the extension starts ("." included); npos when there is none. A name
// that is only a dot and letters ("." at 0) has no extension.
size_t extension_start(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Copies `from` into the new file `to_fd` and flushes it to disk. 0 or the
// error number.
int copy_into(const std::string& from, int to_fd) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  std::vector<char> buf(1 << 16);
  int err = 0;
  while (err == 0) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && err == 0;) {
      ssize_t w = ::write(to_fd, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
  }
  ::close(in);
  if (err == 0 && ::fsync(to_fd) != 0) err = errno;
  return err;
}

enum class Claim { linked, moved, exists, failed };

// Puts the file at `temp` under `target` unless something is there already.
Claim claim_name(const std::string& temp, const std::string& target, int& err) {
  if (::link(temp.c_str(), target.c_str()) == 0) return Claim::linked;
  if (errno == EEXIST) return Claim::exists;
  // File systems without hard links (FAT, some network and FUSE mounts).
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Claim::moved;
  if (errno == EEXIST) return Claim::exists;
  if (errno != EINVAL && errno != ENOSYS && errno != EPERM && errno != ENOTSUP) {
    err = errno;
    return Claim::failed;
  }
  // Neither: create the name exclusively and copy. Should the copy fail, the
  // incomplete file is removed again.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Claim::exists;
    err = errno;
    return Claim::failed;
  }
  err = copy_into(temp, fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(target.c_str());
    return Claim::failed;
  }
  return Claim::linked;
}

}  // namespace

bool is_page_download(std::string_view url, std::string_view page_uri) {
  if (!is_app_uri(page_uri)) return false;
  if (url.starts_with("data:")) return true;
  if (url.starts_with("blob:")) return is_app_uri(url.substr(5));
  return false;
}

std::string safe_file_name(std::string_view offered) {
  std::string name;
  name.reserve(offered.size());
  for (char c : offered) {
    auto u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  size_t first = name.find_first_not_of(". \t");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() > MAX_NAME_BYTES) {
    size_t ext = extension_start(name);
    std::string_view extension;
    if (ext != std::string::npos && name.size() - ext <= MAX_EXTENSION_BYTES) {
      extension = std::string_view(name).substr(ext);
    }
    std::string cut(cut_utf8(name, MAX_NAME_BYTES - extension.size()));
    while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
    name = cut + std::string(extension);
  }
  if (name.empty() || name.front() == '.') return "download";
  return name;
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  size_t ext = extension_start(name);
  std::string_view stem = ext == std::string_view::npos ? name : name.substr(0, ext);
  std::string_view extension = ext == std::string_view::npos ? std::string_view() : name.substr(ext);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::string choose_download_dir(const char* user_download_dir, std::string_view home) {
  if (user_download_dir != nullptr && *user_download_dir != '\0') return user_download_dir;
  std::string dir(home);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + "Downloads";
}

std::optional<std::string> ensure_dir(const std::string& dir) {
  std::string error_prefix = "Could not create the download folder " + dir + ": ";
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return error_prefix + errno_text(ENOTDIR);
  }
  // Parents first, each with the usual permissions for a user's folder.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return error_prefix + errno_text(errno);
  }
  if (::stat(dir.c_str(), &st) != 0) return error_prefix + errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return error_prefix + errno_text(ENOTDIR);
  return std::nullopt;
}

TempFile make_download_temp(const std::string& dir) {
  std::string path = join(dir, std::string(TEMP_PREFIX) + std::to_string(::getpid()) + "-XXXXXX");
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {"", "Could not save the file in " + dir + ": " + errno_text(errno)};
  ::fchmod(fd, 0644);
  ::close(fd);
  return {path, ""};
}

int remove_abandoned_downloads(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  const pid_t self = ::getpid();
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.substr(0, TEMP_PREFIX.size()) != TEMP_PREFIX) continue;
    std::string_view rest = name.substr(TEMP_PREFIX.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // Names without a process id (and anything else) are not ours to judge.
    if (ec != std::errc() || pid <= 0 || end == rest.data() + rest.size() || *end != '-' ||
        rest.size() - size_t(end - rest.data()) != 7) {
      continue;
    }
    if (pid == self || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

Published publish_download(const std::string& dir, const std::string& temp_path, std::string_view name) {
  Published out;
  for (int n = 0; n <= MAX_NUMBER; ++n) {
    std::string candidate = numbered_name(name, n);
    std::string target = join(dir, candidate);
    int err = 0;
    Claim claim = claim_name(temp_path, target, err);
    if (claim == Claim::exists) continue;
    if (claim == Claim::failed) {
      out.error = "Could not save " + std::string(name) + ": " + errno_text(err);
      break;
    }
    out.path = target;
    out.name = candidate;
    if (claim == Claim::moved) return out;
    break;
  }
  if (out.path.empty() && out.error.empty()) {
    out.error = "Could not save " + std::string(name) + ": too many files with that name";
  }
  ::unlink(temp_path.c_str());
  return out;
}

}  // namespace halvore::shell

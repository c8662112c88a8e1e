/*
 * Reports the log directory and the names of the regular files in it, as JSON for a command. The
 * command's handler calls `get_support_log_info`, which resolves the directory and lists it, and
 * turns the result into JSON with `to_json`. A directory that does not exist gives an empty list,
 * while one that cannot be resolved or read throws with the reason.
 */
#include "app_log/support_log_info.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/dispatcher.hpp"
#include "lib/text.hpp"

namespace halvore::app_log {

namespace {

[[noreturn]] void io_failure(int err) {
  throw std::runtime_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_ != nullptr) closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

}  // namespace

json::Value to_json(const SupportLogInfo& info) {
  json::Value v = json::Value::object();
  v["logDirectory"] = info.log_directory;
  v["logFiles"] = info.log_files;
  return v;
}

SupportLogInfo get_support_log_info(const paths::Resolved& log_dir) {
  if (!log_dir.path) throw std::runtime_error(log_dir.error);
  const std::string dir = log_dir.path->string();
  SupportLogInfo info{text::utf8_lossy(dir), {}};

  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return info;

  Dir d(::opendir(dir.c_str()));
  if (d.get() == nullptr) io_failure(errno);
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) io_failure(errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The entry's own type: a symbolic link is a link, not what it points to.
    bool regular;
    // Some file systems leave the type unknown; fstatat then looks the entry up relative to the
    // open directory, without following a link.
    if (e->d_type != DT_UNKNOWN) {
      regular = e->d_type == DT_REG;
    } else {
      struct stat es {};
      if (::fstatat(dirfd(d.get()), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) io_failure(errno);
      regular = S_ISREG(es.st_mode);
    }
    if (regular) info.log_files.push_back(text::utf8_lossy(name));
  }
  // readdir promises no order, so sorting keeps the list stable between calls.
  std::sort(info.log_files.begin(), info.log_files.end());
  return info;
}

SupportLogInfo get_support_log_info() { return get_support_log_info(paths::log_dir()); }

void register_log_commands(CommandTable& table) {
  table.add_sync("get_support_log_info", [](CallContext&) -> json::Value { return to_json(get_support_log_info()); });
}

}  // namespace halvore::app_log

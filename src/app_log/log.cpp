/*
 * Appends formatted lines to one log file shared by the whole process. `init` rotates an oversized
 * file, opens the log, stores its descriptor in the sink and only then lowers the level threshold.
 * `write` tests the threshold without a lock, formats the line, and takes the sink's mutex for the
 * output, so that lines from different threads do not mix. Failures to write or rotate are
 * reported on standard error; failures to open leave `init` as exceptions.
 */
#include "app_log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <vector>

#include "lib/paths.hpp"
#include "lib/text.hpp"
#include "lib/version.hpp"

namespace halvore::app_log {

namespace {

namespace fs = std::filesystem;

// Above every level: nothing is admitted.
constexpr int LEVEL_OFF = static_cast<int>(Level::Error) + 1;

// `fd` is read and changed only under `mutex`; -1 means closed.
struct Sink {
  std::mutex mutex;
  int fd = -1;
};

Sink& sink() {
  static Sink s;
  return s;
}

std::atomic<int> g_min_level{LEVEL_OFF};

// gmtime_r fills the caller's struct; the shared buffer of gmtime could be overwritten by another
// thread formatting its own line.
std::tm utc(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Writes all of `text` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the text; the rest goes out in the next turn.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Both must match the name that `rotated_name` builds, or `rotate` no longer finds the old files.
constexpr std::string_view ROTATED_PREFIX = "halvore_";
constexpr std::string_view ROTATED_SUFFIX = ".log";

// Keeps at most FILES_KEPT files: the rotated ones that stay, the file about
// to be rotated and the new file.
void rotate(const fs::path& dir, const fs::path& current, std::chrono::system_clock::time_point now) {
  struct Rotated {
    std::string date;
    fs::path path;
  };
  std::vector<Rotated> rotated;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The current `halvore.log` has no underscore after the program's name, so it is not collected
    // for deletion.
    if (name.size() >= ROTATED_PREFIX.size() + ROTATED_SUFFIX.size() && name.starts_with(ROTATED_PREFIX) &&
        name.ends_with(ROTATED_SUFFIX)) {
      rotated.push_back(
          {name.substr(ROTATED_PREFIX.size(), name.size() - ROTATED_PREFIX.size() - ROTATED_SUFFIX.size()),
           it->path()});
    }
  }
  // The dates are zero-padded and run from year to second, so text order is time order, oldest
  // first.
  std::sort(rotated.begin(), rotated.end(), [](const Rotated& a, const Rotated& b) { return a.date < b.date; });
  // With 8 rotated files and `keep` at 7 - 2 = 5, the loop deletes the first 3. The 5 that stay,
  // the file being rotated and the new one make 7.
  const size_t keep = FILES_KEPT - 2;
  for (size_t i = 0; rotated.size() > keep && i < rotated.size() - keep; ++i) {
    std::error_code rm;
    if (!fs::remove(rotated[i].path, rm) && rm) {
      stderr_line("Failed to delete old log file " + rotated[i].path.string() + ": " + rm.message());
    }
  }
  std::error_code mv;
  fs::rename(current, dir / rotated_name(now), mv);
  // A log that cannot be rotated is appended to rather than lost or left
  // without logging: the program still starts.
  if (mv) stderr_line("Failed to rotate log file " + current.string() + ": " + mv.message());
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  std::tm tm = utc(when);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line;
  line.reserve(32 + target.size() + message.size());
  line += stamp;
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

std::string rotated_name(std::chrono::system_clock::time_point when) {
  std::tm tm = utc(when);
  char name[96];
  std::snprintf(name, sizeof name, "halvore_%04d-%02d-%02d_%02d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return name;
}

// Relies on the order of `Level`, from Trace at 0 to Error at 4: with the threshold at Info (2),
// Debug (1) is dropped and Warn (3) passes; at LEVEL_OFF (5) nothing does.
bool admits(Level level) { return static_cast<int>(level) >= g_min_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!admits(level)) return;
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  // `shutdown` may have closed the file between the level test and the lock.
  if (s.fd < 0) return;
  if (!write_all(s.fd, line)) {
    // Saved first, because the string work and output below can change errno.
    int err = errno;
    line.pop_back();
    stderr_line("Error performing logging.\n  attempted to log: " + line + "\n  with error: " + os_error_text(err));
  }
}

void init(const fs::path& log_dir) { init(log_dir, std::chrono::system_clock::now()); }

void init(const fs::path& log_dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec) throw std::runtime_error("failed to create the log directory " + log_dir.string() + ": " + ec.message());

  fs::path current = log_dir / std::string(LOG_FILE_NAME);
  std::error_code size_ec;
  if (fs::is_regular_file(current, size_ec)) {
    uintmax_t size = fs::file_size(current, size_ec);
    // A file of exactly MAX_FILE_SIZE is not rotated; one whose size cannot be read is appended to
    // as it is.
    if (!size_ec && size > MAX_FILE_SIZE) rotate(log_dir, current, now);
  }

  int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("failed to open the log file " + current.string() + ": " + os_error_text(errno));

  Sink& s = sink();
  {
    std::lock_guard lock(s.mutex);
    // A repeated `init` replaces the descriptor, and the old one would leak if left open.
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
  }
  g_min_level.store(static_cast<int>(Level::Info));
}

void shutdown() {
  // Turns new lines away first; the lock then waits for a line still being written, so its
  // descriptor is not closed under it.
  g_min_level.store(LEVEL_OFF);
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

void log_startup() {
  paths::Resolved dir = paths::log_dir();
  std::string text = dir.path ? text::utf8_lossy(dir.path->string()) : "unknown";
  if (admits(Level::Info))
    info("halvore", "Halvore v" + std::string(version::TEXT) + " starting (linux, log_dir=" + text + ")");
}

}  // namespace halvore::app_log

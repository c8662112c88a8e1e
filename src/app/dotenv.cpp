/*
 * Parses an environment file in one forward pass and applies its entries to the process with
 * setenv. `load` passes the working directory to `load_from`, which climbs one directory per turn
 * until it opens something other than a directory. A regular file then goes through an owner and
 * mode check, and is read and parsed whole before the first variable is set. The parser's methods
 * share one cursor and one line counter, so the order in which they are called matters.
 */
#include "app/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app_log/log.hpp"

namespace halvore::dotenv {

namespace {

namespace fs = std::filesystem;

// A carriage return counts as a blank, so CRLF files parse: the '\r' before the '\n' is skipped
// after a quoted value and trimmed off an unquoted one.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Holds only a view of the text, so the caller's buffer must outlive the parser. `i_` moves
// forward only; quoted values that span lines must advance `line_` themselves.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::vector<Entry> run() {
    std::vector<Entry> out;
    while (i_ < s_.size()) {
      // Kept per assignment, so an error in a quoted value that runs over several lines names the
      // line where the assignment began.
      start_line_ = line_;
      skip_blanks();
      if (at_end_of_line()) {
        next_line();
        continue;
      }
      if (s_[i_] == '#') {
        skip_to_end_of_line();
        next_line();
        continue;
      }
      out.push_back(assignment());
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw ParseError("line " + std::to_string(start_line_) + ": " + what);
  }

  bool at_end_of_line() const { return i_ >= s_.size() || s_[i_] == '\n'; }
  void skip_blanks() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }
  void skip_to_end_of_line() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }
  void next_line() {
    if (i_ < s_.size() && s_[i_] == '\n') ++i_;
    ++line_;
  }

  // After a value: only blanks or a comment may follow on the line.
  void finish_line() {
    skip_blanks();
    if (!at_end_of_line() && s_[i_] != '#') fail("unexpected text after the value");
    skip_to_end_of_line();
    next_line();
  }

  std::string key() {
    size_t begin = i_;
    while (i_ < s_.size() && is_key_char(s_[i_])) ++i_;
    std::string k(s_.substr(begin, i_ - begin));
    if (k.empty() || (k[0] >= '0' && k[0] <= '9')) fail("expected a variable name");
    return k;
  }

  Entry assignment() {
    // The word is a prefix only with a blank after it: `exported=1` and `export=1` keep their
    // whole names as keys.
    if (s_.substr(i_).starts_with("export") && i_ + 6 < s_.size() && is_blank(s_[i_ + 6])) {
      i_ += 6;
      skip_blanks();
    }
    Entry e;
    e.key = key();
    skip_blanks();
    if (i_ >= s_.size() || s_[i_] != '=') fail("expected '=' after " + e.key);
    ++i_;
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == '\'') {
      e.value = single_quoted();
      finish_line();
    } else if (i_ < s_.size() && s_[i_] == '"') {
      e.value = double_quoted();
      finish_line();
    } else {
      e.value = unquoted();
      next_line();
    }
    // setenv takes C strings, so a NUL would silently cut the value short.
    if (e.value.find('\0') != std::string::npos) fail("the value of " + e.key + " contains a NUL byte");
    return e;
  }

  std::string single_quoted() {
    size_t begin = ++i_;
    size_t end = s_.find('\'', begin);
    if (end == std::string_view::npos) fail("unterminated single quote");
    // The search jumped over any newlines in the value; counting them keeps later error messages
    // on the right line.
    for (size_t k = begin; k < end; ++k) {
      if (s_[k] == '\n') ++line_;
    }
    i_ = end + 1;
    return std::string(s_.substr(begin, end - begin));
  }

  std::string double_quoted() {
    ++i_;
    std::string v;
    while (true) {
      if (i_ >= s_.size()) fail("unterminated double quote");
      char c = s_[i_++];
      if (c == '"') return v;
      if (c == '\n') ++line_;
      if (c != '\\') {
        v += c;
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated double quote");
      char e = s_[i_++];
      switch (e) {
        case 'n': v += '\n'; break;
        case 'r': v += '\r'; break;
        case 't': v += '\t'; break;
        case '\\':
        case '"':
        case '\'':
        case '$': v += e; break;
        default:
          // An unknown escape is kept as written.
          v += '\\';
          v += e;
          if (e == '\n') ++line_;
      }
    }
  }

  std::string unquoted() {
    size_t begin = i_;
    skip_to_end_of_line();
    std::string_view rest = s_.substr(begin, i_ - begin);
    // " #" starts a comment; a '#' inside a word (a URL fragment) does not.
    for (size_t k = 0; k < rest.size(); ++k) {
      // `k == 0` covers a comment right after the '=', whose leading blanks are already skipped:
      // `KEY= # note` gives an empty value, while `KEY=a#b # note` gives `a#b`.
      if (rest[k] == '#' && (k == 0 || is_blank(rest[k - 1]))) {
        rest = rest.substr(0, k);
        break;
      }
    }
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    return std::string(rest);
  }

  std::string_view s_;
  size_t i_ = 0;
  size_t line_ = 1;
  size_t start_line_ = 1;
};

// Either write bit is enough to refuse the file: mode 0644 passes, 0664 and 0646 do not.
bool trusted(const struct stat& st) {
  bool owner_ok = st.st_uid == geteuid() || st.st_uid == 0;
  bool mode_ok = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return owner_ok && mode_ok;
}

std::optional<std::string> read_all(int fd) {
  std::string text;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

// Closes the descriptor on every way out of a loop turn, `continue` and `return` alike. Copying is
// off because two owners would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<Entry> parse(std::string_view text) { return Parser(text).run(); }

Report load_from(const fs::path& start) {
  Report report;
  std::error_code ec;
  // A relative path would run out of parents before the root; an absolute one can be climbed all
  // the way.
  fs::path dir = fs::absolute(start, ec);
  if (ec) {
    report.outcome = Outcome::Failed;
    return report;
  }
  while (true) {
    fs::path candidate = dir / ".env";
    // Opened before it is inspected, so that the file checked is the file
    // read. O_NONBLOCK keeps a FIFO named .env from blocking start-up.
    int raw = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (raw < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      // The root's parent is the root itself, which ends the climb with the default outcome,
      // NotFound.
      if (!dir.has_parent_path() || dir.parent_path() == dir) return report;
      dir = dir.parent_path();
      continue;
    }
    // Set before the checks below, so that a report of a refused or unreadable file still names
    // it.
    report.file = candidate;
    if (raw < 0) {
      report.outcome = Outcome::Failed;
      return report;
    }
    Fd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      report.outcome = Outcome::Failed;
      return report;
    }
    if (S_ISDIR(st.st_mode)) {
      // A directory named .env is not the file looked for; keep going up.
      report.file.clear();
      if (!dir.has_parent_path() || dir.parent_path() == dir) return report;
      dir = dir.parent_path();
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      report.outcome = Outcome::Failed;
      return report;
    }
    if (!trusted(st)) {
      report.outcome = Outcome::Untrusted;
      app_log::stderr_line("Ignoring " + candidate.string() +
                           ": it must belong to you or root and must not be writable by group or others");
      return report;
    }
    std::optional<std::string> text = read_all(fd.get());
    if (!text) {
      report.outcome = Outcome::Failed;
      return report;
    }
    std::vector<Entry> entries;
    try {
      entries = parse(*text);
    } catch (const ParseError&) {
      // A malformed file loads nothing rather than half of its variables.
      report.outcome = Outcome::Failed;
      return report;
    }
    for (const Entry& e : entries) {
      // setenv without overwrite also returns 0 for a variable that exists, so this test keeps
      // `applied` to those really set. It also lets the first of two equal keys in the file win.
      if (std::getenv(e.key.c_str()) != nullptr) continue;
      if (::setenv(e.key.c_str(), e.value.c_str(), /*overwrite=*/0) == 0) ++report.applied;
    }
    report.outcome = Outcome::Loaded;
    return report;
  }
}

Report load() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return Report{Outcome::Failed, {}, 0};
  return load_from(cwd);
}

}  // namespace halvore::dotenv

// The `.env` file: looked for in the working directory, then in each parent
// up to the root; the first one found is loaded into the process environment,
// and a variable that is already set keeps its value.
//
// A `.env` can set variables that steer where the program sends its requests
// and with which token, so only a file that belongs to the running user (or
// root) and is not writable by group or others is trusted; any other file is
// ignored with one line on standard error. Any other problem (no file, an
// unreadable or malformed file) is ignored silently and loads nothing.
//
// Syntax, one assignment per line:
//   KEY=value            value trimmed; " #" starts a comment
//   export KEY=value     the "export " prefix is allowed
//   KEY='raw value'      nothing inside single quotes is special
//   KEY="a\nb"           escapes \n \r \t \\ \" \' \$; may span lines
//   # comment            blank lines and comment lines are skipped
// Keys are letters, digits, '_' and '.', not starting with a digit. No
// variable expansion is done: "$" is kept as written.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvore::dotenv {

struct Entry {
  std::string key;
  std::string value;
  bool operator==(const Entry&) const = default;
};

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses a whole file; the first malformed line throws ParseError naming its
// line number.
std::vector<Entry> parse(std::string_view text);

enum class Outcome {
  NotFound,   // no `.env` from `start` up to the root
  Loaded,     // the file was read and its variables applied
  Untrusted,  // wrong owner or writable by others: ignored, one line on stderr
  Failed,     // unreadable or malformed: ignored silently
};

struct Report {
  Outcome outcome = Outcome::NotFound;
  std::filesystem::path file;  // the file found, if any
  size_t applied = 0;          // variables set from the file (not already present)
};

// Looks for `.env` from `start` upward and loads the first one found.
Report load_from(const std::filesystem::path& start);

// The start-up step: load_from(the working directory).
Report load();

}  // namespace halvore::dotenv

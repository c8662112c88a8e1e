// A forward reader over JSON text for the few hot paths where building a
// json::Value first would cost more than the work itself (tens of megabytes
// of numbers in one call).
//
// It reads only the plain shapes such a call has. Every reading function
// answers false at anything else (a string with an escape, a number the
// ordinary parser would refuse, a character out of place), and the caller
// then reads the same text the ordinary way (json::parse and json::read),
// which gives the usual results and error texts. So a value read here is
// always the one the ordinary way would read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace halvore::json {

class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }

  void skip_space();
  // The next character after white space ('\0' at the end), not taken.
  char peek();
  // Skips white space and takes `c` if it comes next.
  bool take(char c);
  // Only white space is left.
  bool at_end();

  // Skips white space and takes `word` (such as "false") if it comes next.
  bool take_word(std::string_view word);

  // A string without escapes or control characters; `out` views its
  // characters inside the text (not checked for UTF-8: compare it with a
  // known text before trusting it).
  bool read_plain_string(std::string_view& out);

  // A number as the ordinary reader takes it as a 64-bit float: integers
  // included, "-0" read as 0 like the integer it is, a value too large for
  // the type refused (as the ordinary parser refuses it).
  bool read_number(double& out);
  // A non-negative JSON integer that fits 64 bits.
  bool read_u64(std::uint64_t& out);
  // "[" numbers "]", appended to `out`.
  bool read_number_array(std::vector<double>& out);

 private:
  std::string_view text_;
  std::size_t pos_;
};

}  // namespace halvore::json

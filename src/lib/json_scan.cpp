#include "lib/json_scan.hpp"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace halvore::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t EXACT_MANTISSA_LIMIT = std::uint64_t{1} << 53;

// The ordinary parser reads with strtod, which follows the locale's decimal
// point; the text here always has a '.', so read it in the C locale.
double strtod_c(const std::string& token) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(token.c_str(), nullptr, c_locale);
}

}  // namespace

void Scanner::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

char Scanner::peek() {
  skip_space();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool Scanner::take(char c) {
  if (peek() != c || pos_ >= text_.size()) return false;
  ++pos_;
  return true;
}

bool Scanner::take_word(std::string_view word) {
  skip_space();
  if (text_.substr(pos_, word.size()) != word) return false;
  const std::size_t after = pos_ + word.size();
  // "falsey" is no word of JSON.
  if (after < text_.size() && std::isalnum(static_cast<unsigned char>(text_[after]))) return false;
  pos_ = after;
  return true;
}

bool Scanner::at_end() {
  skip_space();
  return pos_ == text_.size();
}

bool Scanner::read_plain_string(std::string_view& out) {
  if (!take('"')) return false;
  const std::size_t start = pos_;
  for (; pos_ < text_.size(); ++pos_) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\' || c < 0x20) return false;
  }
  return false;
}

bool Scanner::read_number(double& out) {
  skip_space();
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  const bool negative = i < n && text_[i] == '-';
  if (negative) ++i;
  if (i >= n || !is_digit(text_[i])) return false;

  // The digits go into `mantissa` while they fit, for the exact case below.
  std::uint64_t mantissa = 0;
  int significant = 0;  // digits counted from the first non-zero one
  auto add_digit = [&](char c) {
    if (significant > 0 || c != '0') {
      ++significant;
      if (significant <= 19) mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
    }
  };
  if (text_[i] == '0') {
    ++i;
    if (i < n && is_digit(text_[i])) return false;  // no leading zeros
  } else {
    while (i < n && is_digit(text_[i])) add_digit(text_[i++]);
  }
  bool integer = true;
  int fraction_digits = 0;
  if (i < n && text_[i] == '.') {
    integer = false;
    ++i;
    if (i >= n || !is_digit(text_[i])) return false;
    while (i < n && is_digit(text_[i])) {
      add_digit(text_[i++]);
      ++fraction_digits;
    }
  }
  int exponent = 0;
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    integer = false;
    ++i;
    bool exponent_negative = false;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) exponent_negative = text_[i++] == '-';
    if (i >= n || !is_digit(text_[i])) return false;
    while (i < n && is_digit(text_[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (text_[i] - '0');
      ++i;
    }
    if (exponent_negative) exponent = -exponent;
  }
  pos_ = i;

  if (integer && mantissa == 0) {
    // "-0" is the integer 0 to the ordinary reader.
    out = 0.0;
    return true;
  }
  // Few digits and a small power of ten: both operands are exact, so one
  // correctly rounded operation gives the correctly rounded value.
  const int power = exponent - fraction_digits;
  if (significant <= 19 && mantissa <= EXACT_MANTISSA_LIMIT && power >= -22 && power <= 22) {
    double v = static_cast<double>(mantissa);
    v = power < 0 ? v / EXACT_POWERS[-power] : v * EXACT_POWERS[power];
    out = negative ? -v : v;
    return true;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + i;
  double v = 0;
  auto [end, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) {
    // Too small (rounds to a subnormal or zero) or too large; the ordinary
    // parser keeps the first and refuses the second.
    v = strtod_c(std::string(first, last));
    if (std::isinf(v)) return false;
  } else if (ec != std::errc() || end != last) {
    return false;
  }
  out = v;
  return true;
}

bool Scanner::read_u64(std::uint64_t& out) {
  skip_space();
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  if (i >= n || !is_digit(text_[i])) return false;
  std::uint64_t value = 0;
  if (text_[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(text_[i])) {
      const unsigned d = static_cast<unsigned>(text_[i] - '0');
      if (value > (UINT64_MAX - d) / 10) return false;
      value = value * 10 + d;
      ++i;
    }
  }
  // A fraction or an exponent makes it a float, which the caller refuses.
  if (i < n && (is_digit(text_[i]) || text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return false;
  pos_ = i;
  out = value;
  return true;
}

bool Scanner::read_number_array(std::vector<double>& out) {
  if (!take('[')) return false;
  if (take(']')) return true;
  for (;;) {
    double v;
    if (!read_number(v)) return false;
    out.push_back(v);
    // The page's own text is compact: test the common case first.
    char c = pos_ < text_.size() ? text_[pos_] : '\0';
    if (is_space(c)) c = peek();
    ++pos_;
    if (c == ',') continue;
    if (c == ']') return true;
    return false;
  }
}

}  // namespace halvore::json

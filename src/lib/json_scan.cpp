#include "lib/json_scan.hpp"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// Eight ASCII digits at once (a number's digits come in long runs: the
// dependent multiply-add per digit was most of the reading time).
bool eight_digits_at(const char* p, const char* end, std::uint64_t& chunk) {
  if (end - p < 8) return false;
  std::memcpy(&chunk, p, 8);
  // Every byte 0x30..0x39: its high nibble is 3, and adding 6 keeps it 3.
  return ((chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}

// The value of eight digits loaded by eight_digits_at (first digit in the
// lowest byte, as on a little-endian machine).
std::uint32_t eight_digits_value(std::uint64_t chunk) {
  chunk -= 0x3030303030303030;
  chunk = chunk * 10 + (chunk >> 8);  // pairs
  chunk = (((chunk & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
           (((chunk >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
          32;
  return static_cast<std::uint32_t>(chunk);
}

// mantissa * 10^power as the correctly rounded double, when a quick way gives
// it for certain; false leaves it to the general conversion.
bool exact_decimal(std::uint64_t mantissa, int power, double& out) {
  // Both operands exact: one correctly rounded operation (the usual quick
  // path of decimal conversion).
  if (mantissa <= EXACT_MANTISSA_LIMIT && power >= -22 && power <= 22) {
    const double m = static_cast<double>(mantissa);
    out = power < 0 ? m / EXACT_POWERS[-power] : m * EXACT_POWERS[power];
    return true;
  }
#if (defined(__x86_64__) || defined(__i386__)) && __LDBL_MANT_DIG__ == 64
  // Up to 19 digits (the widened 32-bit values pages send have 17) in the
  // x87 format, whose 64-bit significand holds them and 10^27 exactly: one
  // correctly rounded operation to 64 bits, then a rounding to 53. Rounding
  // twice gives the correctly rounded double unless the first result lies
  // exactly halfway between two doubles (its low 11 bits 100 0000 0000):
  // only then is the general conversion needed. The results stay far inside
  // the normal range.
  if (power >= -27 && power <= 27) {
    static constexpr long double POWERS[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                             1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                             1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
    const long double m = static_cast<long double>(mantissa);
    const long double r = power < 0 ? m / POWERS[-power] : m * POWERS[power];
    std::uint64_t significand;
    std::memcpy(&significand, &r, sizeof significand);
    if ((significand & 0x7FF) == 0x400) return false;
    out = static_cast<double>(r);
    return true;
  }
#endif
  return false;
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
  if (pos_ < text_.size() && is_space(text_[pos_])) skip_space();
  const char* const first = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  const char* p = first;
  auto digit_at = [&](const char* q) { return q < end && is_digit(*q); };

  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (!digit_at(p)) return false;

  // The significant digits (from the first non-zero one) go into `mantissa`
  // while there are at most 19 of them, for the quick conversions below.
  std::uint64_t mantissa = 0;
  int significant = 0;
  int fraction_digits = 0;
  if (*p == '0') {
    ++p;
    if (digit_at(p)) return false;  // no leading zeros
  } else {
    for (; digit_at(p); ++p, ++significant) {
      if (significant < 19) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
  }
  bool integer = true;
  if (p < end && *p == '.') {
    integer = false;
    ++p;
    if (!digit_at(p)) return false;
    if (significant == 0) {
      for (; p < end && *p == '0'; ++p) ++fraction_digits;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (std::uint64_t chunk; eight_digits_at(p, end, chunk); p += 8, significant += 8, fraction_digits += 8) {
      if (significant + 8 <= 19) {
        mantissa = mantissa * 100000000 + eight_digits_value(chunk);
      } else {
        significant = 20;  // too many for the quick ways anyway
      }
    }
#endif
    for (; digit_at(p); ++p, ++significant, ++fraction_digits) {
      if (significant < 19) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
  }
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (!digit_at(p)) return false;
    for (; digit_at(p); ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  pos_ = static_cast<std::size_t>(p - text_.data());

  if (mantissa == 0 && significant == 0) {
    // "-0" is the integer 0 to the ordinary reader; "-0.0" is minus zero.
    out = integer || !negative ? 0.0 : -0.0;
    return true;
  }
  if (significant <= 19) {
    const int power = exponent - fraction_digits;
    double v;
    if (exact_decimal(mantissa, power, v)) {
      out = negative ? -v : v;
      return true;
    }
  }
  double v = 0;
  auto [stop, ec] = std::from_chars(first, p, v);
  if (ec == std::errc::result_out_of_range) {
    // Too small (rounds to a subnormal or zero) or too large; the ordinary
    // parser keeps the first and refuses the second.
    v = strtod_c(std::string(first, p));
    if (std::isinf(v)) return false;
  } else if (ec != std::errc() || stop != p) {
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

#include "lib/json.hpp"

#include <cstring>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace halvore::json {
namespace {

using Members = Value::object_t::Container;

// Deeper documents are refused: copying, writing and normalising a value all
// recurse, so an outside body of a million '[' must not reach them.
constexpr std::size_t MAX_DEPTH = 128;

std::string position_text(std::string_view text, std::size_t byte) {
  byte = std::min(byte, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < byte; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(byte - line_start);
}

// Builds the tree for `parse`. Unlike the library's own builder it appends a
// repeated object key as a second member instead of overwriting the first, so
// record readers can see and refuse it.
class TreeBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit TreeBuilder(std::string_view text) : text_(text) {}

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(number_integer_t n) { return put(n); }
  bool number_unsigned(number_unsigned_t n) { return put(n); }
  bool number_float(number_float_t f, const string_t&) { return put(f); }
  bool string(string_t& s) { return put(std::move(s)); }
  bool binary(binary_t& b) { return put(Value::binary(std::move(b))); }

  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (stack_.size() == 1) {
      top_member_ = k;
      in_top_member_ = true;
    }
    auto& members = static_cast<Members&>(stack_.back()->get_ref<Value::object_t&>());
    members.emplace_back(std::move(k), nullptr);
    slot_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) {
    std::string detail = e.what();
    if (detail.find("unexpected end of input") != std::string::npos ||
        detail.find("missing closing quote") != std::string::npos) {
      error_ = "EOF while parsing a value";
    } else if (detail.find("; expected end of input") != std::string::npos) {
      error_ = "trailing characters";
    } else {
      // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
      if (auto p = detail.find("] "); p != std::string::npos) detail.erase(0, p + 2);
      if (detail.rfind("parse error at line", 0) == 0) {
        if (auto p = detail.find(": "); p != std::string::npos) detail.erase(0, p + 2);
      }
      // The library quotes what it read of the bad token, which may be a
      // large part of the input (and whatever the sender put there).
      if (auto p = detail.find("; last read:"); p != std::string::npos) detail.erase(p);
      error_ = detail;
    }
    // `byte` counts the offending character, which makes the column 1-based.
    error_ += position_text(text_, byte);
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  std::string member() const { return in_top_member_ ? top_member_ : std::string(); }

 private:
  template <class V>
  Value* place(V&& v) {
    if (stack_.empty()) {
      root_ = Value(std::forward<V>(v));
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      auto& items = top->get_ref<Value::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *slot_ = Value(std::forward<V>(v));
    return slot_;
  }

  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    if (stack_.size() == 1) in_top_member_ = false;
    return true;
  }

  bool open(Value::value_t kind) {
    if (stack_.size() >= MAX_DEPTH) {
      error_ = "recursion limit exceeded";
      return false;
    }
    // A container's slot stays put while its own members are added: its parent
    // only grows again after the container is closed.
    stack_.push_back(place(kind));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.size() == 1) in_top_member_ = false;
    return true;
  }

  std::string_view text_;
  Value root_;
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
  std::string error_;
  // The member of the top-level object being read, for error reports.
  std::string top_member_;
  bool in_top_member_ = false;
};

// Shortest digits that read back, laid out as the front end's other messages
// show floats: "1.0", "0.012", "1e300", "1.8446744073709552e19".
std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, end - buf);  // [-]d[.ddd]e[+-]XX
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int len = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // decimal point position after `point` digits
  if (len <= point && point <= 16) {
    out += digits;
    out.append(point - len, '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp10);
  }
  return out;
}

// Debug-style quoting of a string for error texts.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += HEX[c >> 4];
          out += HEX[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

template <class Int>
Int read_integer(const Value& v, std::string_view expected) {
  using Limits = std::numeric_limits<Int>;
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(Limits::max())) internal::throw_invalid_value(v, expected);
    return static_cast<Int>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < 0) {
      if (!Limits::is_signed || n < static_cast<int64_t>(Limits::min())) {
        internal::throw_invalid_value(v, expected);
      }
    } else if (static_cast<uint64_t>(n) > static_cast<uint64_t>(Limits::max())) {
      internal::throw_invalid_value(v, expected);
    }
    return static_cast<Int>(n);
  }
  internal::throw_invalid_type(v, expected);
}

double read_number(const Value& v, std::string_view expected) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>();
  internal::throw_invalid_type(v, expected);
}

}  // namespace

namespace internal {

void throw_invalid_type(const Value& found, std::string_view expected) {
  throw Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

void throw_invalid_value(const Value& found, std::string_view expected) {
  throw Error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

void throw_invalid_length(std::size_t n, std::string_view expected) {
  throw Error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

void throw_missing_field(std::string_view key) { throw Error("missing field `" + std::string(key) + "`"); }

void throw_duplicate_field(std::string_view key) { throw Error("duplicate field `" + std::string(key) + "`"); }

void push_member(Value& object, std::string_view key, Value value) {
  static_cast<Members&>(object.get_ref<Value::object_t&>()).emplace_back(std::string(key), std::move(value));
}

}  // namespace internal

Value parse(std::string_view text) {
  // The library would skip a byte order mark; a JSON text has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") throw ParseError("expected value at line 1 column 1", "");
  TreeBuilder builder(text);
  if (!Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false)) {
    throw ParseError(builder.error().empty() ? "invalid JSON" : builder.error(), builder.member());
  }
  return builder.take();
}

namespace {

std::string library_dump(const Value& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

// Whether the library writes the string's bytes as they are: printable
// ASCII (DEL included) other than the quote and the backslash. Eight bytes
// at a time, with the usual tests for a byte below a bound or equal to one;
// a wiki's chunk list is a hundred megabytes of such text, which the
// library's escaping (a UTF-8 check per byte) took a second to write.
bool written_as_is(std::string_view s) {
  constexpr std::uint64_t ONES = 0x0101010101010101;
  constexpr std::uint64_t HIGH = 0x8080808080808080;
  auto has_zero = [](std::uint64_t w) { return (w - ONES) & ~w & HIGH; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & HIGH) || ((w - ONES * 0x20) & ~w & HIGH) || has_zero(w ^ (ONES * '"')) || has_zero(w ^ (ONES * '\\')))
      return false;
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void dump_string(std::string& out, const std::string& s) {
  if (written_as_is(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += library_dump(Value(s));
  }
}

}  // namespace

// The library's own text, containers and strings written here so that plain
// strings are copied whole.
void dump_to(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        dump_string(out, key);
        out += ':';
        dump_to(out, member);
      }
      out += '}';
      return;
    }
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const Value::array_t&>()) {
        if (!first) out += ',';
        first = false;
        dump_to(out, item);
      }
      out += ']';
      return;
    }
    case Value::value_t::string: dump_string(out, value.get_ref<const std::string&>()); return;
    default: out += library_dump(value);
  }
}

std::string dump(const Value& value) {
  std::string out;
  dump_to(out, value);
  return out;
}

Value to_generic(const Value& value) {
  if (value.is_array()) {
    Value out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    items.reserve(value.size());
    for (const auto& item : value.get_ref<const Value::array_t&>()) items.push_back(to_generic(item));
    return out;
  }
  if (!value.is_object()) return value;

  const auto& members = static_cast<const Members&>(value.get_ref<const Value::object_t&>());
  std::vector<const Members::value_type*> order;
  order.reserve(members.size());
  for (const auto& m : members) order.push_back(&m);
  // std::string compares its characters as unsigned char, which is byte order.
  // The sort is stable, so the last of equal keys is the last in text order.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });

  Value out = Value::object();
  auto& out_members = static_cast<Members&>(out.get_ref<Value::object_t&>());
  out_members.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
    out_members.emplace_back(order[i]->first, to_generic(order[i]->second));
  }
  return out;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return "null";
    case Value::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Value::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
  }
  return "null";
}

const Value* find_member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = static_cast<const Members&>(object.get_ref<const Value::object_t&>());
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value from_f32(float f) {
  if (!std::isfinite(f)) return Value(static_cast<double>(f));
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, f);
  *end = '\0';
  return Value(std::strtod(buf, nullptr));
}

std::string read_string(const Value& v) {
  if (!v.is_string()) internal::throw_invalid_type(v, "a string");
  return v.get<std::string>();
}

bool read_bool(const Value& v) {
  if (!v.is_boolean()) internal::throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

uint32_t read_u32(const Value& v) { return read_integer<uint32_t>(v, "u32"); }
int32_t read_i32(const Value& v) { return read_integer<int32_t>(v, "i32"); }
uint64_t read_u64(const Value& v) { return read_integer<uint64_t>(v, "u64"); }
int64_t read_i64(const Value& v) { return read_integer<int64_t>(v, "i64"); }

float read_f32(const Value& v) {
  double d = read_number(v, "f32");
  // Converting a double beyond the float range is undefined in C++; IEEE
  // rounding sends everything from halfway past the largest float to infinity.
  static const double FLOAT_OVERFLOW = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(d) >= FLOAT_OVERFLOW) {
    return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}
double read_f64(const Value& v) { return read_number(v, "f64"); }

}  // namespace halvore::json

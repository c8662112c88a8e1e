// The program's one JSON module: the value type, parsing, writing, and the
// record reader/writer that every command, event and service reply goes
// through.
//
// Values keep object members in the order they were read or built (records are
// written in declared order). A value held as a *generic* JSON value (a request
// body passed on, a service answer returned as received) is normalised with
// `to_generic`, which sorts object keys in ascending byte order at every level.
//
// Error texts follow one reader's wording, because the front end shows them:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
//   "invalid length {n}, expected {expected}"
//   "missing field `{name}`"
//   "duplicate field `{name}`"
// where {found} is one of: null, boolean `true`, integer `5`, integer `-5`,
// floating point `1.5`, string "abc", sequence, map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvore::json {

using Value = nlohmann::ordered_json;

// Every failure of this module. what() is the user-facing text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that `parse` could not read. `member()` names the member of the
// top-level object whose value was being read when the reader failed (empty
// when the failure lay outside every member's value, e.g. in a member name).
class ParseError : public Error {
 public:
  ParseError(const std::string& what, std::string member) : Error(what), member_(std::move(member)) {}
  const std::string& member() const { return member_; }

 private:
  std::string member_;
};

// Parses one JSON text (surrounding white space allowed, nothing after the
// value). Duplicate object members are all kept, in order, so that record
// readers can refuse them; a generic lookup sees the last one.
// Throws ParseError with a syntax message on malformed input; the message
// never quotes the input.
Value parse(std::string_view text);

// Compact text. Invalid UTF-8 inside strings is replaced by U+FFFD, never
// thrown. Numbers are written as the shortest text that reads back.
std::string dump(const Value& value);
// The same text, appended to `out`.
void dump_to(std::string& out, const Value& value);

// The value with object keys sorted in ascending byte order at every level and
// duplicate members resolved to the last one.
Value to_generic(const Value& value);

// Description of a value for error texts: `null`, `boolean \`true\``, ...
std::string describe(const Value& value);

// Member lookup on an object: the last member with that key, or nullptr.
// (Value's own operator[], at(), find() and contains() see the FIRST of
// repeated members, so use this on parsed text.)
const Value* find_member(const Value& object, std::string_view key);

// A float stored as the double whose shortest text equals the float's
// shortest text, so 0.012f is written "0.012".
Value from_f32(float f);

// ---- Reading primitive kinds ------------------------------------------------
// Each throws Error with the texts above; `expected` names the kind
// ("a string", "a boolean", "u32", "i32", "u64", "i64", "f32", "f64",
// "a sequence", "a map").
std::string read_string(const Value& v);
bool read_bool(const Value& v);
uint32_t read_u32(const Value& v);
int32_t read_i32(const Value& v);
uint64_t read_u64(const Value& v);
int64_t read_i64(const Value& v);
float read_f32(const Value& v);
double read_f64(const Value& v);

// ---- Records ----------------------------------------------------------------
// A record type T describes itself with a specialisation of Record<T>:
//
//   template <> struct Record<VadConfig> {
//     static constexpr std::string_view name = "VadConfig";
//     static constexpr auto fields = std::tuple{
//         field("enabled", &VadConfig::enabled),
//         field("hop_size", &VadConfig::hop_size),
//         defaulted("note", &VadConfig::note),   // absent -> T{} value
//     };
//   };
//
// Supported member types: std::string, bool, uint32_t, int32_t, uint64_t,
// int64_t, float, double, Value (any JSON), std::optional<X> (absent or null ->
// nullopt, written as null), std::vector<X>, std::map<std::string, X>, and
// nested records.
//
// Reading accepts an object (members by key, unknown keys skipped, a repeated
// known key -> "duplicate field `k`", type errors as members are met, then the
// first missing required field in declared order -> "missing field `k`") or an
// array (fields by position; a short array -> "invalid length {n}, expected
// struct {name} with {N} elements" ("1 element" for one) unless the remaining
// fields are all defaulted; a long one -> "invalid length {n}, expected fewer
// elements in array"). Anything else -> "invalid type: {found}, expected struct
// {name}".
//
// Writing gives an object with every field in declared order.

template <class T>
struct Record;  // specialised per record type

// A type may also describe itself with static members `record_name` and
// `record_fields()` (a constexpr function returning the tuple of fields), so
// a record can be declared in one place, inside any namespace.
template <class T>
requires requires {
  T::record_name;
  T::record_fields();
}
struct Record<T> {
  static constexpr std::string_view name = T::record_name;
  static constexpr auto fields = T::record_fields();
};

template <class T, class M>
struct FieldSpec {
  std::string_view key;
  M T::*member;
  bool has_default;
};

template <class T, class M>
constexpr FieldSpec<T, M> field(std::string_view key, M T::*member) {
  return {key, member, false};
}

template <class T, class M>
constexpr FieldSpec<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, true};
}

template <class T>
concept IsRecord = requires {
  Record<T>::fields;
  Record<T>::name;
};

// A Value read this way (also as a record member) comes back generic, as
// `to_generic` gives it.
template <class T>
T read(const Value& v);  // primitives, containers and records

template <class T>
Value write(const T& value);

}  // namespace halvore::json

#include "lib/json_record.inl"

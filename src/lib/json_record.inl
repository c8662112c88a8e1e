// Template part of lib/json.hpp: `read<T>` and `write<T>` for primitives,
// containers and records. Included at the end of json.hpp only.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace halvore::json {
namespace internal {

[[noreturn]] void throw_invalid_type(const Value& found, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Value& found, std::string_view expected);
[[noreturn]] void throw_invalid_length(std::size_t n, std::string_view expected);
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);

// Appends a member without looking for an existing one of that key.
void push_member(Value& object, std::string_view key, Value value);

template <class>
inline constexpr bool ALWAYS_FALSE = false;

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class X, class C, class A>
struct IsStringMap<std::map<std::string, X, C, A>> : std::true_type {};

template <class T>
inline constexpr std::size_t FIELD_COUNT =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T>
using FieldIndices = std::make_index_sequence<FIELD_COUNT<T>>;

// Calls f(spec, index) for every field in declared order.
template <class T, class F, std::size_t... I>
void for_each_field(F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(Record<T>::fields), std::integral_constant<std::size_t, I>{}), ...);
}

template <class T>
std::string record_expected() {
  return "struct " + std::string(Record<T>::name);
}

template <class T>
std::string record_length_expected() {
  constexpr std::size_t n = FIELD_COUNT<T>;
  return record_expected<T>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <class T>
T read_record(const Value& v) {
  T out{};
  if (v.is_object()) {
    std::array<bool, FIELD_COUNT<T>> seen{};
    for (const auto& member : v.get_ref<const Value::object_t&>()) {
      // Members are handled as they come, so a wrong type shows before a
      // missing field; keys no field names are skipped.
      for_each_field<T>(
          [&](const auto& spec, auto index) {
            if (spec.key != member.first) return;
            if (seen[index]) throw_duplicate_field(spec.key);
            seen[index] = true;
            using M = std::remove_cvref_t<decltype(out.*(spec.member))>;
            out.*(spec.member) = read<M>(member.second);
          },
          FieldIndices<T>{});
    }
    for_each_field<T>(
        [&](const auto& spec, auto index) {
          if (seen[index] || spec.has_default) return;
          using M = std::remove_cvref_t<decltype(out.*(spec.member))>;
          if constexpr (IsOptional<M>::value) {
            out.*(spec.member) = std::nullopt;
          } else {
            throw_missing_field(spec.key);
          }
        },
        FieldIndices<T>{});
    return out;
  }
  if (v.is_array()) {
    const auto& items = v.get_ref<const Value::array_t&>();
    // By position, optional fields included: only a defaulted field may be
    // left out at the end.
    for_each_field<T>(
        [&](const auto& spec, auto index) {
          using M = std::remove_cvref_t<decltype(out.*(spec.member))>;
          if (index < items.size()) {
            out.*(spec.member) = read<M>(items[index]);
          } else if (!spec.has_default) {
            throw_invalid_length(index, record_length_expected<T>());
          }
        },
        FieldIndices<T>{});
    if (items.size() > FIELD_COUNT<T>) throw_invalid_length(items.size(), "fewer elements in array");
    return out;
  }
  throw_invalid_type(v, record_expected<T>());
}

template <class T>
Value write_record(const T& record) {
  Value out = Value::object();
  for_each_field<T>(
      [&](const auto& spec, auto) { push_member(out, spec.key, write(record.*(spec.member))); },
      FieldIndices<T>{});
  return out;
}

template <class T>
inline constexpr bool IS_PLAIN_INTEGER = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                         (sizeof(T) == 4 || sizeof(T) == 8);

}  // namespace internal

template <class T>
T read(const Value& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v);
  } else if constexpr (internal::IS_PLAIN_INTEGER<T>) {
    // By size rather than by name, so `long long` and `size_t` work too.
    if constexpr (std::is_unsigned_v<T>) {
      if constexpr (sizeof(T) == 4) return static_cast<T>(read_u32(v));
      else return static_cast<T>(read_u64(v));
    } else {
      if constexpr (sizeof(T) == 4) return static_cast<T>(read_i32(v));
      else return static_cast<T>(read_i64(v));
    }
  } else if constexpr (std::is_same_v<T, float>) {
    return read_f32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    // Any JSON held as such is a generic value: sorted keys, last duplicate wins.
    return to_generic(v);
  } else if constexpr (internal::IsOptional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return T(read<typename T::value_type>(v));
  } else if constexpr (internal::IsVector<T>::value) {
    if (!v.is_array()) internal::throw_invalid_type(v, "a sequence");
    T out;
    out.reserve(v.size());
    for (const auto& item : v.get_ref<const Value::array_t&>()) {
      out.push_back(read<typename T::value_type>(item));
    }
    return out;
  } else if constexpr (internal::IsStringMap<T>::value) {
    if (!v.is_object()) internal::throw_invalid_type(v, "a map");
    T out;
    for (const auto& [key, value] : v.get_ref<const Value::object_t&>()) {
      out.insert_or_assign(key, read<typename T::mapped_type>(value));
    }
    return out;
  } else if constexpr (IsRecord<T>) {
    return internal::read_record<T>(v);
  } else {
    static_assert(internal::ALWAYS_FALSE<T>, "json::read: unsupported type (missing Record<T>?)");
  }
}

template <class T>
Value write(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                internal::IS_PLAIN_INTEGER<T> || std::is_same_v<T, double>) {
    return Value(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return from_f32(value);
  } else if constexpr (std::is_same_v<T, Value>) {
    return value;
  } else if constexpr (internal::IsOptional<T>::value) {
    if (!value) return Value(nullptr);
    return write(*value);
  } else if constexpr (internal::IsVector<T>::value) {
    Value out = Value::array();
    for (const auto& item : value) out.push_back(write(item));
    return out;
  } else if constexpr (internal::IsStringMap<T>::value) {
    Value out = Value::object();
    for (const auto& [key, item] : value) internal::push_member(out, key, write(item));
    return out;
  } else if constexpr (IsRecord<T>) {
    return internal::write_record(value);
  } else {
    static_assert(internal::ALWAYS_FALSE<T>, "json::write: unsupported type (missing Record<T>?)");
  }
}

}  // namespace halvore::json

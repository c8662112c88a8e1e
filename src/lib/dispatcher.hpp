// The program's command surface: one table of named commands with their
// argument kinds and modes, and the dispatcher that reads a call's arguments,
// runs the command on the main thread (sync) or as a task of the runtime
// (async), and answers exactly once.
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/json.hpp"
#include "lib/json_scan.hpp"

namespace halvore {

class App;

// A command's own failure. The text goes to the front end unchanged.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Mode { Sync, Async };

struct Invocation;

// Every command's arguments are one record: a struct that lists its keys with
// `record_name` and `record_fields()` (or a json::Record specialisation),
// declared beside the command's handler:
//
//   struct MoveWindowArgs {
//     std::string direction;
//     int32_t step = 0;
//     static constexpr std::string_view record_name = "MoveWindowArgs";
//     static constexpr auto record_fields() {
//       return std::tuple{json::field("direction", &MoveWindowArgs::direction),
//                         json::field("step", &MoveWindowArgs::step)};
//     }
//   };
//
// A field of type std::optional<X> is optional (absent or null reads as
// nullopt); every other field is required. A json::Value field takes any
// JSON as sent.
//
// The record of a command without arguments:
struct NoArgs {
  static constexpr std::string_view record_name = "NoArgs";
  static constexpr auto record_fields() { return std::tuple<>{}; }
};

// One argument of a command as the command table describes it: the key in the
// argument object, its kind ("text", "u32", "list<text>", "record:VadConfig",
// ...) and whether it may be absent or null.
struct ArgSpec {
  std::string key;
  std::string kind;
  bool optional = false;
};

// The arguments of one call after reading: the command's argument record.
class Args {
 public:
  explicit Args(std::any record) : record_(std::move(record)) {}

  template <class T>
  const T& get() const {
    if constexpr (json::internal::FIELD_COUNT<T> == 0) {
      static const T none{};
      return none;
    } else {
      return std::any_cast<const T&>(record_);
    }
  }
  // Moves the record out (an async command's task keeps its own).
  template <class T>
  T take() {
    if constexpr (json::internal::FIELD_COUNT<T> == 0) {
      return T{};
    } else {
      return std::move(std::any_cast<T&>(record_));
    }
  }

 private:
  std::any record_;
};

// What a command knows about its caller.
struct CallContext {
  App* app = nullptr;
  std::string window_label;  // the calling window
  // Address patterns of the access rule that granted a plugin command (the
  // HTTP and opener plugins check the addresses they are given against them).
  std::vector<std::string> address_rules;
};

using SyncHandler = std::function<json::Value(CallContext&, const Args&)>;
using AsyncHandler = std::function<asio::awaitable<json::Value>(CallContext, Args)>;
// Reads a call's argument record; throws CommandError with the "invalid args
// ..." text.
using ArgReader = std::function<std::any(const std::string& command, const Invocation&)>;
// Reads a call's argument object straight from the message text, for the few
// commands whose arguments are too large to build a json::Value of first (an
// argument record with a static `read_text(json::Scanner&)` returning
// std::optional<Record>). Nothing means "read it the ordinary way".
using TextArgReader = std::function<std::optional<std::any>(json::Scanner&)>;

struct Command {
  std::string name;
  Mode mode;
  std::vector<ArgSpec> params;  // the argument record's fields, in declared order
  ArgReader read;
  TextArgReader read_text;  // may be empty
  SyncHandler sync;
  AsyncHandler async;
};

// The answer to one call: a value or an error text.
struct Answer {
  bool ok = true;
  json::Value value;
  std::string error;

  static Answer success(json::Value v) { return {true, std::move(v), {}}; }
  static Answer failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Takes the answer of one call; the shell makes sure it is delivered once, on
// the main thread, after every event emitted before it.
using Resolver = std::function<void(Answer)>;

struct Invocation {
  std::string command;
  json::Value args;            // the argument object
  bool bytes_payload = false;  // the call carried raw bytes instead of an object
  CallContext context;
  Resolver resolve;
  // The argument record when it was already read from the message text (see
  // TextArgReader); `args` is then left empty.
  std::any prepared_args{};
};

// One command table: commands by name with their argument records and modes.
//
//   table.add_sync<MoveWindowArgs>("move_window", [](CallContext&, const MoveWindowArgs& a) -> json::Value {...});
//   table.add_async<StartArgs>("start", [](CallContext, StartArgs a) -> asio::awaitable<json::Value> {...});
//   table.add_sync("get_stealth_mode", [](CallContext&) -> json::Value {...});
//
// An async handler takes its context and record by value (it runs as a task and
// outlives the call's reading).
class CommandTable {
 public:
  template <class A = NoArgs, class F>
  void add_sync(std::string name, F handler);
  template <class A = NoArgs, class F>
  void add_async(std::string name, F handler);
  const Command* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }

  // The table in the command-table dump format: {"commands":[{"name","args":
  // [{"key","kind","optional"}, ...]}, ...]}, commands sorted by name.
  json::Value describe() const;

 private:
  friend json::Value describe_tables(const std::vector<const CommandTable*>& tables);
  void add(Command command);

  std::unordered_map<std::string, Command> commands_;
};

// The dump of several tables together (the program's commands and its plugin
// commands), sorted by name.
json::Value describe_tables(const std::vector<const CommandTable*>& tables);

// Reads the arguments of `command` from `inv` in declared order; the first
// failure throws CommandError with the "invalid args ..." text.
Args read_args(const Command& command, const Invocation& inv);
// The same, or the record already read from the message text when there is
// one (it is moved out of `inv`).
Args take_args(const Command& command, Invocation& inv);

namespace args_internal {

[[noreturn]] void throw_bytes_payload(std::string_view key, const std::string& command);
[[noreturn]] void throw_missing(std::string_view key, const std::string& command);
[[noreturn]] void throw_invalid(std::string_view key, const std::string& command, const json::Error& cause);
// The argument object's member `key` (the last one when repeated), or nullptr.
const json::Value* lookup(const Invocation& inv, std::string_view key);

template <class M>
M read_value(const json::Value& v) {
  // A value of any kind is taken exactly as sent (members in sent order).
  if constexpr (std::is_same_v<M, json::Value>)
    return v;
  else
    return json::read<M>(v);
}

template <class M>
std::string kind_name() {
  using json::internal::IsStringMap;
  using json::internal::IsVector;
  if constexpr (std::is_same_v<M, std::string>)
    return "text";
  else if constexpr (std::is_same_v<M, bool>)
    return "bool";
  else if constexpr (json::internal::IS_PLAIN_INTEGER<M>) {
    return std::string(std::is_unsigned_v<M> ? "u" : "i") + (sizeof(M) == 4 ? "32" : "64");
  } else if constexpr (std::is_same_v<M, float>)
    return "f32";
  else if constexpr (std::is_same_v<M, double>)
    return "f64";
  else if constexpr (std::is_same_v<M, json::Value>)
    return "any";
  else if constexpr (IsVector<M>::value)
    return "list<" + kind_name<typename M::value_type>() + ">";
  else if constexpr (IsStringMap<M>::value)
    return "map<" + kind_name<typename M::mapped_type>() + ">";
  else if constexpr (json::IsRecord<M>)
    return "record:" + std::string(json::Record<M>::name);
  else
    static_assert(json::internal::ALWAYS_FALSE<M>, "argument of a kind the command table cannot name");
}

template <class A>
TextArgReader text_reader() {
  if constexpr (requires(json::Scanner & s) {
                  { A::read_text(s) } -> std::same_as<std::optional<A>>;
                }) {
    return [](json::Scanner& s) -> std::optional<std::any> {
      std::optional<A> record = A::read_text(s);
      if (!record) return std::nullopt;
      return std::any(std::move(*record));
    };
  } else {
    return {};
  }
}

template <class A>
std::vector<ArgSpec> specs() {
  std::vector<ArgSpec> out;
  json::internal::for_each_field<A>(
      [&](const auto& spec, auto) {
        using M = std::remove_cvref_t<decltype(std::declval<A&>().*(spec.member))>;
        if constexpr (json::internal::IsOptional<M>::value) {
          out.push_back({std::string(spec.key), kind_name<typename M::value_type>(), true});
        } else {
          out.push_back({std::string(spec.key), kind_name<M>(), false});
        }
      },
      json::internal::FieldIndices<A>{});
  return out;
}

// Fields in declared order, so the first wrong one in that order is the one
// reported.
template <class A>
A read_record(const std::string& command, const Invocation& inv) {
  A out{};
  json::internal::for_each_field<A>(
      [&](const auto& spec, auto) {
        using M = std::remove_cvref_t<decltype(out.*(spec.member))>;
        if (inv.bytes_payload) throw_bytes_payload(spec.key, command);
        const json::Value* v = lookup(inv, spec.key);
        try {
          if constexpr (json::internal::IsOptional<M>::value) {
            if (v == nullptr || v->is_null()) {
              out.*(spec.member) = std::nullopt;
            } else {
              out.*(spec.member) = read_value<typename M::value_type>(*v);
            }
          } else {
            if (v == nullptr) throw_missing(spec.key, command);
            out.*(spec.member) = read_value<M>(*v);
          }
        } catch (const json::Error& e) {
          throw_invalid(spec.key, command, e);
        }
      },
      json::internal::FieldIndices<A>{});
  return out;
}

}  // namespace args_internal

template <class A, class F>
void CommandTable::add_sync(std::string name, F handler) {
  SyncHandler sync = [handler = std::move(handler)](CallContext& context, const Args& args) -> json::Value {
    if constexpr (std::is_invocable_v<const F&, CallContext&, const A&>) {
      return json::Value(handler(context, args.get<A>()));
    } else {
      static_assert(std::is_same_v<A, NoArgs>, "a sync handler takes (CallContext&, const A&)");
      return json::Value(handler(context));
    }
  };
  add(Command{name,
              Mode::Sync,
              args_internal::specs<A>(),
              &args_internal::read_record<A>,
              args_internal::text_reader<A>(),
              std::move(sync),
              {}});
}

template <class A, class F>
void CommandTable::add_async(std::string name, F handler) {
  // The handler takes its record by value: its task keeps its own copy in its
  // frame. No coroutine is wrapped around it (g++ 12 mishandles some nested
  // coroutine lambdas).
  AsyncHandler async = [handler = std::move(handler)](CallContext context, Args args) -> asio::awaitable<json::Value> {
    if constexpr (std::is_invocable_v<const F&, CallContext, A>) {
      return handler(std::move(context), args.take<A>());
    } else {
      static_assert(std::is_same_v<A, NoArgs>, "an async handler takes (CallContext, A)");
      return handler(std::move(context));
    }
  };
  add(Command{name,
              Mode::Async,
              args_internal::specs<A>(),
              &args_internal::read_record<A>,
              args_internal::text_reader<A>(),
              {},
              std::move(async)});
}

class Runtime;

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, Runtime& runtime) : table_(table), runtime_(runtime) {}

  // Handles one invocation; returns false when no command has that name (the
  // shell then answers "Command {} not found"). Sync commands run before this
  // returns; async ones are started on the runtime.
  bool dispatch(Invocation inv) const;

 private:
  const CommandTable& table_;
  Runtime& runtime_;
};

// The commands that the dispatcher answers by itself, and get_app_version.
void register_builtin_commands(CommandTable& table);

}  // namespace halvore

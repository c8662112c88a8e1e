// The program's command surface: one table of named commands with their
// argument kinds and modes, and the dispatcher that reads a call's arguments,
// runs the command on the main thread (sync) or as a task of the runtime
// (async), and answers exactly once.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/json.hpp"

namespace halvore {

class App;

// A command's own failure. The text goes to the front end unchanged.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Mode { Sync, Async };

// Kinds of sent parameters.
enum class Kind { Text, Bool, U32, I32, TextList, Record, Any };

struct Param {
  std::string key;  // camelCase key in the argument object
  Kind kind;
  bool optional = false;
  // For Kind::Record: reads the value into the record (throws json::Error).
  std::function<std::any(const json::Value&)> read_record;
};

template <class T>
Param record_param(std::string key, bool optional = false) {
  return Param{std::move(key), Kind::Record, optional,
               [](const json::Value& v) -> std::any { return json::read<T>(v); }};
}
inline Param text_param(std::string key, bool optional = false) { return {std::move(key), Kind::Text, optional, {}}; }
inline Param bool_param(std::string key, bool optional = false) { return {std::move(key), Kind::Bool, optional, {}}; }
inline Param u32_param(std::string key, bool optional = false) { return {std::move(key), Kind::U32, optional, {}}; }
inline Param i32_param(std::string key, bool optional = false) { return {std::move(key), Kind::I32, optional, {}}; }
inline Param text_list_param(std::string key, bool optional = false) { return {std::move(key), Kind::TextList, optional, {}}; }
inline Param any_param(std::string key, bool optional = false) { return {std::move(key), Kind::Any, optional, {}}; }

// The arguments of one call after reading, by position in the command's
// parameter list. An optional parameter that was absent or null has no value.
class Args {
 public:
  explicit Args(std::vector<std::any> values) : values_(std::move(values)) {}

  bool has(size_t i) const { return values_.at(i).has_value(); }
  const std::string& text(size_t i) const { return get<std::string>(i); }
  bool boolean(size_t i) const { return get<bool>(i); }
  uint32_t u32(size_t i) const { return get<uint32_t>(i); }
  int32_t i32(size_t i) const { return get<int32_t>(i); }
  const std::vector<std::string>& text_list(size_t i) const { return get<std::vector<std::string>>(i); }
  const json::Value& any(size_t i) const { return get<json::Value>(i); }
  template <class T>
  const T& record(size_t i) const { return get<T>(i); }

  template <class T>
  std::optional<T> opt(size_t i) const {
    if (!has(i)) return std::nullopt;
    return get<T>(i);
  }

 private:
  template <class T>
  const T& get(size_t i) const { return std::any_cast<const T&>(values_.at(i)); }
  std::vector<std::any> values_;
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

struct Command {
  std::string name;
  Mode mode;
  std::vector<Param> params;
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
};

class CommandTable {
 public:
  void add_sync(std::string name, std::vector<Param> params, SyncHandler handler);
  void add_async(std::string name, std::vector<Param> params, AsyncHandler handler);
  const Command* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }

 private:
  std::unordered_map<std::string, Command> commands_;
};

// Reads the parameters of `command` from `inv` in declared order; the first
// failure throws CommandError with the "invalid args ..." text.
Args read_args(const Command& command, const Invocation& inv);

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

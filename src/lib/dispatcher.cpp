/*
 * Finds a command by name, turns the call's arguments into its record, runs the handler and hands
 * the answer to the call's resolver. A sync command runs inside dispatch, while an async one
 * becomes a coroutine spawned on the runtime; both turn exceptions into failure answers. The
 * args_internal helpers supply the lookups and error texts for the record-reading templates in the
 * header.
 */
#include "lib/dispatcher.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>

#include "lib/runtime.hpp"
#include "lib/version.hpp"

namespace halvore {

namespace {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

// Runs a command body and turns every failure into an error text, so that a
// failing command never takes the dispatcher or the program down.
template <class Body>
Answer guarded(Body&& body) {
  try {
    return Answer::success(body());
  } catch (const CommandError& e) {
    return Answer::failure(e.what());
  } catch (const json::Error& e) {
    return Answer::failure(e.what());
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  } catch (...) {
    return Answer::failure("unknown error");
  }
}

}  // namespace

namespace args_internal {

void throw_bytes_payload(std::string_view key_view, const std::string& command) {
  std::string key(key_view);
  throw CommandError(invalid_args(
      key, command,
      "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload"));
}

// For key step of move_window the text is "invalid args `step` for command `move_window`: command
// move_window missing required key step".
void throw_missing(std::string_view key_view, const std::string& command) {
  std::string key(key_view);
  throw CommandError(invalid_args(key, command, "command " + command + " missing required key " + key));
}

void throw_invalid(std::string_view key, const std::string& command, const json::Error& cause) {
  throw CommandError(invalid_args(std::string(key), command, cause.what()));
}

// Arguments that are not an object give nullptr for every key, so required fields are reported
// missing and optional ones read as nullopt.
const json::Value* lookup(const Invocation& inv, std::string_view key) {
  return inv.args.is_object() ? json::find_member(inv.args, key) : nullptr;
}

}  // namespace args_internal

void CommandTable::add(Command command) {
  std::string name = command.name;
  // Adding a name again replaces the earlier command in place. Pointers from find survive the
  // adding of other names, because an unordered_map does not move its elements when it grows.
  commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

json::Value CommandTable::describe() const { return describe_tables({this}); }

json::Value describe_tables(const std::vector<const CommandTable*>& tables) {
  std::vector<const Command*> all;
  for (const CommandTable* table : tables) {
    for (const auto& [name, command] : table->commands_) all.push_back(&command);
  }
  // Sorting pointers leaves the commands where they are. A name present in two tables is listed
  // twice.
  std::sort(all.begin(), all.end(), [](const Command* a, const Command* b) { return a->name < b->name; });
  json::Value commands = json::Value::array();
  for (const Command* command : all) {
    json::Value args = json::Value::array();
    for (const auto& arg : command->params) {
      json::Value a = json::Value::object();
      a["key"] = arg.key;
      a["kind"] = arg.kind;
      a["optional"] = arg.optional;
      args.push_back(std::move(a));
    }
    json::Value c = json::Value::object();
    c["name"] = command->name;
    c["args"] = std::move(args);
    commands.push_back(std::move(c));
  }
  json::Value out = json::Value::object();
  out["commands"] = std::move(commands);
  return out;
}

Args read_args(const Command& command, const Invocation& inv) {
  return Args(command.read ? command.read(command.name, inv) : std::any{});
}

Args take_args(const Command& command, Invocation& inv) {
  // This works once per call: the record is moved out, and args was left empty when it was
  // prepared.
  if (inv.prepared_args.has_value()) return Args(std::move(inv.prepared_args));
  return read_args(command, inv);
}

bool Dispatcher::dispatch(Invocation inv) const {
  const Command* command = table_.find(inv.command);
  // The resolver has not been called and is destroyed with inv, so the caller needs its own way to
  // answer.
  if (command == nullptr) return false;

  if (command->mode == Mode::Sync) {
    Answer answer = guarded([&] {
      Args args = take_args(*command, inv);
      return command->sync(inv.context, args);
    });
    // Outside guarded, so an exception from the resolver is not turned into a second answer.
    inv.resolve(std::move(answer));
    return true;
  }

  // The lambda captures nothing: parameters are moved into the coroutine frame, while captures
  // would die with the lambda object at the end of this statement. Only the pointer to the command
  // is kept, so its table entry must outlive the task.
  runtime_.spawn([](const Command* command, Invocation inv) -> asio::awaitable<void> {
    Answer answer;
    // guarded cannot be used here, because co_await has to stand in the coroutine itself and not
    // in a plain lambda passed as the body.
    try {
      Args args = take_args(*command, inv);
      answer = Answer::success(co_await command->async(inv.context, std::move(args)));
    } catch (const CommandError& e) {
      answer = Answer::failure(e.what());
    } catch (const std::exception& e) {
      answer = Answer::failure(e.what());
    } catch (...) {
      answer = Answer::failure("unknown error");
    }
    inv.resolve(std::move(answer));
  }(command, std::move(inv)));
  return true;
}

void register_builtin_commands(CommandTable& table) {
  auto always_true = [](CallContext&) -> json::Value { return true; };
  for (const char* name : {"check_screen_capture_permission", "trigger_screen_capture_permission_prompt",
                           "check_system_audio_access", "probe_system_audio_access"}) {
    table.add_sync(name, always_true);
  }
  table.add_sync("list_native_stt_locales", [](CallContext&) -> json::Value { return json::Value::array(); });
  table.add_sync("get_app_version", [](CallContext&) -> json::Value { return version::TEXT; });
}

}  // namespace halvore

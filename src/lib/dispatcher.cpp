#include "lib/dispatcher.hpp"

#include <asio/co_spawn.hpp>

#include "lib/runtime.hpp"
#include "lib/version.hpp"

namespace halvore {

namespace {

std::string invalid_args(const std::string& key, const std::string& command, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

std::any convert(const Param& p, const json::Value& v) {
  switch (p.kind) {
    case Kind::Text:
      return json::read_string(v);
    case Kind::Bool:
      return json::read_bool(v);
    case Kind::U32:
      return json::read_u32(v);
    case Kind::I32:
      return json::read_i32(v);
    case Kind::TextList:
      return json::read<std::vector<std::string>>(v);
    case Kind::Record:
      return p.read_record(v);
    case Kind::Any:
      return v;
  }
  return {};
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

void CommandTable::add_sync(std::string name, std::vector<Param> params, SyncHandler handler) {
  Command c{name, Mode::Sync, std::move(params), std::move(handler), {}};
  commands_.insert_or_assign(std::move(name), std::move(c));
}

void CommandTable::add_async(std::string name, std::vector<Param> params, AsyncHandler handler) {
  Command c{name, Mode::Async, std::move(params), {}, std::move(handler)};
  commands_.insert_or_assign(std::move(name), std::move(c));
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

Args read_args(const Command& command, const Invocation& inv) {
  std::vector<std::any> values;
  values.reserve(command.params.size());
  for (const auto& p : command.params) {
    if (inv.bytes_payload) {
      throw CommandError(invalid_args(p.key, command.name,
                                      "command " + command.name + " expected a value for key " + p.key +
                                          " but the IPC call used a bytes payload"));
    }
    const json::Value* v = inv.args.is_object() ? json::find_member(inv.args, p.key) : nullptr;
    if (v == nullptr) {
      if (!p.optional) {
        throw CommandError(
            invalid_args(p.key, command.name, "command " + command.name + " missing required key " + p.key));
      }
      values.emplace_back();
      continue;
    }
    if (v->is_null() && p.optional) {
      values.emplace_back();
      continue;
    }
    try {
      values.push_back(convert(p, *v));
    } catch (const json::Error& e) {
      throw CommandError(invalid_args(p.key, command.name, e.what()));
    }
  }
  return Args(std::move(values));
}

bool Dispatcher::dispatch(Invocation inv) const {
  const Command* command = table_.find(inv.command);
  if (command == nullptr) return false;

  if (command->mode == Mode::Sync) {
    Answer answer = guarded([&] {
      Args args = read_args(*command, inv);
      return command->sync(inv.context, args);
    });
    inv.resolve(std::move(answer));
    return true;
  }

  runtime_.spawn([](const Command* command, Invocation inv) -> asio::awaitable<void> {
    Answer answer;
    try {
      Args args = read_args(*command, inv);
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
  auto always_true = [](CallContext&, const Args&) -> json::Value { return true; };
  for (const char* name : {"check_screen_capture_permission", "trigger_screen_capture_permission_prompt",
                           "check_system_audio_access", "probe_system_audio_access"}) {
    table.add_sync(name, {}, always_true);
  }
  table.add_sync("list_native_stt_locales", {},
                 [](CallContext&, const Args&) -> json::Value { return json::Value::array(); });
  table.add_sync("get_app_version", {}, [](CallContext&, const Args&) -> json::Value { return version::TEXT; });
}

}  // namespace halvore

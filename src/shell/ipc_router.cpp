#include "shell/ipc_router.hpp"

#include "lib/json_scan.hpp"

#include "shell/main_thread.hpp"
#include "shell/origin.hpp"

namespace halvore::shell {

std::string envelope_text(const Answer& a) {
  // Written out directly: no copy of the value into an envelope object.
  if (a.ok) {
    std::string text = "{\"ok\":true,\"value\":";
    json::dump_to(text, a.value);
    return text += '}';
  }
  return "{\"ok\":false,\"error\":" + json::dump(json::Value(a.error)) + "}";
}

std::string dropped_envelope(const std::string& command) {
  return envelope_text(Answer::failure("Command " + command + " was dropped"));
}

IpcRouter::IpcRouter(App& app, const AccessRules& access, std::string key)
    : app_(app),
      access_(access),
      key_(std::move(key)),
      commands_(app.commands(), app.runtime(), &app.page_calls()),
      plugins_(app.plugins(), app.runtime(), &app.page_calls()) {}

namespace {

// The bridge script sends {"key":…,"cmd":…,"args":…,"bytes":false}, in this
// order. For a command that reads its arguments from text (see
// TextArgReader) this reads that shape straight from the message, so that a
// call carrying megabytes of numbers never becomes a tree of values first.
// Anything else (another command, another shape, a wrong key, a value the
// reader does not take) answers false and goes the ordinary way, which then
// refuses or reads it with the usual texts.
bool read_prepared(std::string_view text, const std::string& key, const CommandTable& table, Invocation& inv) {
  json::Scanner s(text);
  std::string_view name;
  std::string_view value;
  auto member = [&](std::string_view expected) { return s.read_plain_string(name) && name == expected && s.take(':'); };
  if (!s.take('{') || !member("key") || !s.read_plain_string(value) || value != key) return false;
  if (!s.take(',') || !member("cmd") || !s.read_plain_string(value)) return false;
  const Command* command = table.find(value);
  if (command == nullptr || !command->read_text) return false;
  if (!s.take(',') || !member("args")) return false;
  std::optional<std::any> args;
  try {
    args = command->read_text(s);
  } catch (const std::exception&) {
    // Out of memory, say: the ordinary way answers for it.
    return false;
  }
  if (!args) return false;
  if (s.take(',') && (!member("bytes") || !s.take_word("false"))) return false;
  if (!s.take('}') || !s.at_end()) return false;
  inv.command = std::string(value);
  inv.prepared_args = std::move(*args);
  return true;
}

// A message whose arguments were written into it as text by the page
// (`invokeJson` of the bridge script: {"key":…,"cmd":…,"args":<text>}) and
// do not read as JSON: when the key and the command read, the call gets the
// command's argument error for that text, as an argument text sent on its
// own would. False when even the head does not read.
bool read_unreadable_inline(std::string_view text, const std::string& key, Invocation& inv) {
  json::Scanner s(text);
  std::string_view name;
  std::string_view value;
  auto member = [&](std::string_view expected) { return s.read_plain_string(name) && name == expected && s.take(':'); };
  if (!s.take('{') || !member("key") || !s.read_plain_string(value) || value != key) return false;
  if (!s.take(',') || !member("cmd") || !s.read_plain_string(value)) return false;
  if (!s.take(',') || !member("args")) return false;
  std::string_view args = text.substr(s.pos());
  const std::size_t close = args.find_last_of('}');
  if (close == std::string_view::npos) return false;
  args = args.substr(0, close);
  inv.command = std::string(value);
  try {
    json::parse(args);
    // The arguments read: what made the message unreadable lies outside them.
    inv.unreadable = UnreadableArgs{"", "the message does not end after its arguments"};
  } catch (const json::ParseError& e) {
    inv.unreadable = UnreadableArgs{e.member(), e.what()};
  }
  return true;
}

}  // namespace

void IpcRouter::route(std::string_view page_uri, std::string_view message_json, const std::string& window_label,
                      std::shared_ptr<CallReply> reply) const {
  auto refuse = [&](const std::string& text) { reply->send(envelope_text(Answer::failure(text))); };

  Invocation inv;
  if (!is_app_uri(page_uri) || !read_prepared(message_json, key_, app_.commands(), inv)) {
    // Only pages of our own origin, carrying this run's key, may call in.
    json::Value message;
    try {
      message = json::parse(message_json);
    } catch (const json::Error&) {
      message = nullptr;
    }
    if (message.is_null() && is_app_uri(page_uri) && read_unreadable_inline(message_json, key_, inv)) {
      // Refused by the command, with its argument error.
      dispatch(std::move(inv), window_label, std::move(reply));
      return;
    }
    const json::Value* key = message.is_object() ? json::find_member(message, "key") : nullptr;
    if (!is_app_uri(page_uri) || key == nullptr || !key->is_string() || key->get_ref<const std::string&>() != key_) {
      refuse("IPC call refused: the calling page is not part of the application");
      return;
    }
    const json::Value* cmd = json::find_member(message, "cmd");
    if (cmd == nullptr || !cmd->is_string()) {
      refuse("IPC call refused: no command name");
      return;
    }
    inv.command = cmd->get<std::string>();
    // The bridge sends the argument object as its own JSON text, so that a
    // payload the reader cannot take (a lone surrogate, too deep a nesting)
    // still leaves the key and the command readable, and the call gets the
    // command's argument error rather than a refusal. An object is taken as
    // is. The message is not needed after this: its arguments move, not copy.
    if (const json::Value* args = json::find_member(message, "args")) {
      if (args->is_string()) {
        const std::string& text = args->get_ref<const std::string&>();
        const Command* command = app_.commands().find(inv.command);
        std::optional<std::any> prepared;
        if (command != nullptr && command->read_text) {
          // A command that reads its arguments from text reads them here.
          json::Scanner scan(text);
          try {
            prepared = command->read_text(scan);
          } catch (const std::exception&) {
            prepared.reset();
          }
          if (prepared && !scan.at_end()) prepared.reset();
        }
        if (prepared) {
          inv.prepared_args = std::move(*prepared);
        } else {
          try {
            inv.args = json::parse(text);
          } catch (const json::ParseError& e) {
            inv.unreadable = UnreadableArgs{e.member(), e.what()};
          }
        }
      } else {
        inv.args = std::move(const_cast<json::Value&>(*args));
      }
    }
    if (const json::Value* bytes = json::find_member(message, "bytes"))
      inv.bytes_payload = bytes->is_boolean() && bytes->get<bool>();
  }
  dispatch(std::move(inv), window_label, std::move(reply));
}

void IpcRouter::dispatch(Invocation inv, const std::string& window_label, std::shared_ptr<CallReply> reply) const {
  auto refuse = [&](const std::string& text) { reply->send(envelope_text(Answer::failure(text))); };
  reply->command = inv.command;
  inv.context.app = &app_;
  inv.context.window_label = window_label;
  // The reply may only be touched on the main thread, so the last reference
  // to it is always let go there, whichever thread drops the resolver.
  struct MainThreadRelease {
    void operator()(std::shared_ptr<CallReply>* p) const {
      if (on_main_thread()) {
        delete p;
      } else {
        post_to_main([p] { delete p; });
      }
    }
  };
  std::shared_ptr<std::shared_ptr<CallReply>> holder(new std::shared_ptr<CallReply>(reply), MainThreadRelease{});
  inv.resolve = [holder](Answer a) {
    // Serialise on the answering thread; deliver on the main thread, queued
    // behind every event emitted before this answer. (Answering at once when
    // nothing waits was measured: no faster one call at a time, and many
    // calls in flight then get their answers one by one instead of together.)
    std::string env = envelope_text(a);
    post_to_main([pending = *holder, env = std::move(env)] { pending->send(env); });
  };

  std::string name = inv.command;
  if (auto plugin = split_plugin_command(name)) {
    AccessDecision decision = access_.check(name, window_label);
    if (!decision.allowed) {
      refuse(decision.error);
      return;
    }
    inv.context.address_rules = std::move(decision.allow);
    if (!plugins_.dispatch(std::move(inv))) refuse("Command " + name + " not found");
    return;
  }
  if (!commands_.dispatch(std::move(inv))) refuse("Command " + name + " not found");
}

}  // namespace halvore::shell

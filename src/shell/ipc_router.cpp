#include "shell/ipc_router.hpp"

#include "shell/main_thread.hpp"
#include "shell/origin.hpp"

namespace halvore::shell {

std::string envelope_text(const Answer& a) {
  // Written out directly: no copy of the value into an envelope object.
  if (a.ok) return "{\"ok\":true,\"value\":" + json::dump(a.value) + "}";
  return "{\"ok\":false,\"error\":" + json::dump(json::Value(a.error)) + "}";
}

IpcRouter::IpcRouter(App& app, const AccessRules& access, std::string key)
    : app_(app),
      access_(access),
      key_(std::move(key)),
      commands_(app.commands(), app.runtime(), &app.page_calls()),
      plugins_(app.plugins(), app.runtime(), &app.page_calls()) {}

void IpcRouter::route(std::string_view page_uri, std::string_view message_json, const std::string& window_label,
                      std::shared_ptr<CallReply> reply) const {
  auto refuse = [&](const std::string& text) { reply->send(envelope_text(Answer::failure(text))); };

  // Only pages of our own origin, carrying this run's key, may call in.
  json::Value message;
  try {
    message = json::parse(message_json);
  } catch (const json::Error&) {
    message = nullptr;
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

  Invocation inv;
  inv.command = cmd->get<std::string>();
  reply->command = inv.command;
  // The bridge sends the argument object as its own JSON text, so that a
  // payload the reader cannot take (a lone surrogate, too deep a nesting)
  // still leaves the key and the command readable, and the call gets the
  // command's argument error rather than a refusal. An object is taken as is.
  // The message is not needed after this: its arguments move, not copy.
  if (const json::Value* args = json::find_member(message, "args")) {
    if (args->is_string()) {
      try {
        inv.args = json::parse(args->get_ref<const std::string&>());
      } catch (const json::ParseError& e) {
        inv.unreadable = UnreadableArgs{e.member(), e.what()};
      }
    } else {
      inv.args = std::move(const_cast<json::Value&>(*args));
    }
  }
  if (const json::Value* bytes = json::find_member(message, "bytes"))
    inv.bytes_payload = bytes->is_boolean() && bytes->get<bool>();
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

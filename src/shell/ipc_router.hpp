// Calls from pages into the program: who may call (the app's origin with this
// run's key), which window may invoke which plugin command (the access rules),
// and the dispatch to the command tables. Knows nothing of GTK or WebKit; the
// web view side only hands over the page address, the message and a way back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "shell/access_rules.hpp"

namespace halvore::shell {

// The way back to the page for one call.
class CallReply {
 public:
  virtual ~CallReply() = default;
  // Delivers the answer envelope ({"ok":true,"value":…} or
  // {"ok":false,"error":…}). Called on the main thread.
  virtual void send(const std::string& envelope) = 0;

  // The command being answered, set once the message names one.
  std::string command;
};

// The envelope text of an answer.
std::string envelope_text(const Answer& answer);
// The answer to a call whose command let go of it without answering.
std::string dropped_envelope(const std::string& command);

class IpcRouter {
 public:
  // `key` is the per-run secret that the bridge script adds to every call.
  IpcRouter(App& app, const AccessRules& access, std::string key);

  const std::string& key() const { return key_; }

  // Routes one message (its JSON text) from the page at `page_uri` (empty
  // when the view has none) in window `window_label`. A refusal is sent
  // before this returns; a dispatched call's answer is posted to the main
  // thread, behind every event emitted before it.
  void route(std::string_view page_uri, std::string_view message_json, const std::string& window_label,
             std::shared_ptr<CallReply> reply) const;

 private:
  // Checks a plugin command's access rule and hands the call to its table.
  void dispatch(Invocation inv, const std::string& window_label, std::shared_ptr<CallReply> reply) const;

  App& app_;
  const AccessRules& access_;
  std::string key_;
  Dispatcher commands_;
  Dispatcher plugins_;
};

}  // namespace halvore::shell

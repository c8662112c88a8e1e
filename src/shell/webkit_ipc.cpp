// Script messages from app pages: the page's address and the message text go
// to the IPC router; the answer goes back through the message's reply.
#include <memory>
#include <string>

#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

// The reply object of one call, released on the main thread. A call whose
// command never answers (it was dropped) is rejected rather than left hanging.
struct PendingReply final : CallReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}

  // The envelope goes back as its text, which the bridge script parses. A
  // value built here is copied into the page member by member: listing a
  // wiki's ten thousand chunks took 0.8 s that way and 0.13 s as text. The
  // text is made from bytes of known length, which takes an all-ASCII text
  // as it is; jsc_value_new_string widens every text to 16 bits first (for
  // 100 MB, 0.12 s against 0.65 s here).
  void send(const std::string& envelope) override {
    if (answered) return;
    answered = true;
    GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
    JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  ~PendingReply() override {
    if (!answered) {
      json::Value env = {{"ok", false}, {"error", "Command " + command + " was dropped"}};
      send(json::dump(env));
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

}  // namespace

gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  const char* page = webkit_web_view_get_uri(native_view(*window));
  // A call whose arguments the page wrote as JSON text itself comes as the
  // whole message's text; any other message is written out here.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  running_shell().impl().router.route(page ? page : "", text ? text : "null", window->label(), std::move(pending));
  g_free(text);
  return TRUE;
}

}  // namespace halvore::shell

// Calls from app pages: the page's address, its window and the message text go
// to the IPC router. They come as WebKit script messages, whose reply takes
// the answer back, or over the page wire, which tags each call with the id of
// the page that made it.
#include <memory>
#include <string>

#include "app_log/log.hpp"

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
    if (!answered) send(dropped_envelope(command));
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

// The folder holding the page extension: "web-extensions" beside the program.
// Empty when the extension is not there.
std::string web_extensions_dir() {
  char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return {};
  char* dir = g_path_get_dirname(exe);
  std::string folder = std::string(dir) + "/web-extensions";
  g_free(dir);
  g_free(exe);
  const std::string module = folder + "/libhalvore_page_wire.so";
  return g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR) ? folder : std::string();
}

void on_initialize_web_extensions_cb(WebKitWebContext* context, gpointer data) {
  auto* wire = static_cast<PageWire*>(data);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", wire->address().c_str(), wire->token().c_str()));
}

}  // namespace

void connect_page_wire(Shell::Impl& s) {
  const std::string folder = web_extensions_dir();
  if (folder.empty()) return;
  auto route = [&s](std::uint64_t page, std::string_view message, std::shared_ptr<CallReply> reply) {
    for (const auto& w : s.windows) {
      WebKitWebView* view = native_view(*w);
      if (webkit_web_view_get_page_id(view) != page) continue;
      const char* uri = webkit_web_view_get_uri(view);
      s.router.route(uri ? uri : "", message, w->label(), std::move(reply));
      return;
    }
    // A page of no window of ours (one closed meanwhile, say).
    reply->send(envelope_text(Answer::failure("IPC call refused: the calling page is not part of the application")));
  };
  try {
    s.wire = std::make_unique<PageWire>(random_key(), std::move(route));
  } catch (const std::exception& e) {
    app_log::stderr_line(std::string("Page calls use script messages: ") + e.what());
    return;
  }
  webkit_web_context_set_web_extensions_directory(s.web_context, folder.c_str());
  g_signal_connect(s.web_context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions_cb),
                   s.wire.get());
}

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

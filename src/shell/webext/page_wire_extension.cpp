// The page extension, loaded by WebKit into every web process of the
// program. It connects to the program's page wire (the socket's name and the
// run's token come with WebKit's initialisation data) and gives each app page
// one function, `window.__HALVORE_WIRE__(message, done)`: the message goes to
// the program tagged with the page's id, and `done` is called with the
// answer's text. The bridge script uses it when it is there and WebKit's
// script messages otherwise. The program sends the page's events the same
// way, as scripts to run in the page.
//
// Built as its own small module without the program's libraries: it runs
// inside WebKit's process.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/page_wire_io.hpp"

namespace {

using halvore::shell::wire::Channel;
using halvore::shell::wire::OwnedFrame;

constexpr std::string_view APP_ORIGIN = "halvore://localhost/";
constexpr const char* LOST = R"({"ok":false,"error":"IPC connection to the program was lost"})";

struct Pending {
  std::uint64_t page;
  JSCValue* done;
};

struct Wire {
  Channel channel;
  std::uint64_t next_call = 1;
  std::unordered_map<std::uint64_t, Pending> pending;
  // The script context of each app page's current document.
  std::unordered_map<std::uint64_t, JSCContext*> pages;
};

Wire* g_wire = nullptr;

void run_script(std::uint64_t page, const std::string& script) {
  auto it = g_wire->pages.find(page);
  if (it == g_wire->pages.end()) return;
  JSCContext* context = it->second;
  JSCValue* result = jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
  if (result != nullptr) g_object_unref(result);
  jsc_context_clear_exception(context);
}

void answer(JSCValue* done, std::string_view text) {
  JSCContext* context = jsc_value_get_context(done);
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  JSCValue* result = jsc_value_function_call(done, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(value);
  jsc_context_clear_exception(context);
}

// The program has gone: every call still waiting fails, and later calls take
// WebKit's own way.
void lose(Wire& w) {
  if (!w.channel.is_open()) return;
  w.channel.close();
  auto pending = std::move(w.pending);
  w.pending.clear();
  for (auto& [call, p] : pending) {
    answer(p.done, LOST);
    g_object_unref(p.done);
  }
}

gboolean on_writable(gint, GIOCondition, gpointer) {
  g_wire->channel.out_source = 0;
  if (!g_wire->channel.flush(on_writable, nullptr)) lose(*g_wire);
  return G_SOURCE_REMOVE;
}

void send(Wire& w, std::uint64_t page, std::uint64_t call, std::string_view text) {
  if (!w.channel.send(page, call, text, on_writable, nullptr)) lose(w);
}

gboolean on_readable(gint, GIOCondition, gpointer) {
  Wire& w = *g_wire;
  if (!w.channel.receive()) {
    lose(w);
    return G_SOURCE_REMOVE;
  }
  // Answers and scripts in their order of arrival; one that runs a nested
  // main loop lets the later ones be handled inside it.
  while (w.channel.is_open() && !w.channel.inbox.empty()) {
    OwnedFrame frame = std::move(w.channel.inbox.front());
    w.channel.inbox.pop_front();
    if (frame.call == 0) {
      run_script(frame.page, frame.text);
      continue;
    }
    auto it = w.pending.find(frame.call);
    // A page that has moved on since it called no longer waits.
    if (it == w.pending.end()) continue;
    JSCValue* done = it->second.done;
    w.pending.erase(it);
    answer(done, frame.text);
    g_object_unref(done);
  }
  return w.channel.is_open() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// window.__HALVORE_WIRE__(message, done): false when the wire is down (the
// caller then takes the other way).
gboolean on_post(const char* message, JSCValue* done, gpointer page) {
  Wire& w = *g_wire;
  if (!w.channel.is_open() || message == nullptr || !jsc_value_is_function(done)) return FALSE;
  const std::uint64_t call = w.next_call++;
  w.pending.emplace(call, Pending{reinterpret_cast<std::uintptr_t>(page), JSC_VALUE(g_object_ref(done))});
  send(w, reinterpret_cast<std::uintptr_t>(page), call, message);
  return TRUE;
}

void forget_page(gpointer id, GObject*) {
  auto it = g_wire->pages.find(reinterpret_cast<std::uintptr_t>(id));
  if (it == g_wire->pages.end()) return;
  g_object_unref(it->second);
  g_wire->pages.erase(it);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const std::uint64_t id = webkit_web_page_get_id(page);
  const auto key = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id));
  Wire& w = *g_wire;
  // The page's earlier document is gone, and with it whatever it waited for.
  for (auto it = w.pending.begin(); it != w.pending.end();) {
    if (it->second.page == id) {
      g_object_unref(it->second.done);
      it = w.pending.erase(it);
    } else {
      ++it;
    }
  }
  if (auto it = w.pages.find(id); it != w.pages.end()) {
    g_object_unref(it->second);
    w.pages.erase(it);
  } else {
    g_object_weak_ref(G_OBJECT(page), forget_page, key);
  }
  const char* uri = webkit_frame_get_uri(frame);
  if (!w.channel.is_open() || uri == nullptr || !std::string_view(uri).starts_with(APP_ORIGIN)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* post = jsc_value_new_function(context, "__HALVORE_WIRE__", G_CALLBACK(on_post), key, nullptr,
                                          G_TYPE_BOOLEAN, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither writable nor configurable: no script of the page can put
  // another function in its place.
  jsc_value_object_define_property_data(global, "__HALVORE_WIRE__", static_cast<JSCValuePropertyFlags>(0), post);
  g_object_unref(global);
  g_object_unref(post);
  w.pages[id] = context;  // takes the reference
  // From now on the program sends this page's events here.
  send(w, id, 0, {});
}

bool connect_wire(Wire& w, std::string_view address, std::string_view token) {
  sockaddr_un addr{};
  if (address.empty() || address.size() + 1 > sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, address.data(), address.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  w.channel.fd = fd;
  w.channel.in_source = halvore::shell::wire::watch(fd, G_IO_IN, on_readable, nullptr);
  send(w, 0, 0, token);
  return w.channel.is_open();
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  if (g_wire != nullptr || data == nullptr ||
      !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(ss)")))
    return;
  const char* address = nullptr;
  const char* token = nullptr;
  g_variant_get(const_cast<GVariant*>(data), "(&s&s)", &address, &token);
  g_wire = new Wire;
  if (!connect_wire(*g_wire, address, token)) {
    g_warning("page wire: cannot reach the program (%s); pages use script messages", g_strerror(errno));
    return;
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

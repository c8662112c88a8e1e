// The app's own URL scheme: every page and file of the front end is served
// from the assets compiled into the program, never from disk or the network.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "shell/shell_gtk.hpp"

namespace halvore::shell {

namespace {

// The file's bytes: a file stored as it is is read where it lies in the
// program; another is inflated into a string that goes with the last
// reference to the bytes. nullptr when the stored stream is bad.
GBytes* file_bytes(const AssetTable& assets, const AssetEntry& entry) {
  if (auto in_place = assets.in_place(entry)) return g_bytes_new_static(in_place->data(), in_place->size());
  std::optional<std::string> bytes = assets.read(entry);
  if (!bytes) return nullptr;
  auto* held = new std::string(std::move(*bytes));
  return g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

void serve(const AppContext& context, WebKitURISchemeRequest* request) {
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  const AssetEntry* entry = nullptr;
  GBytes* data = nullptr;
  if (raw_uri != nullptr && is_app_uri(raw_uri) && context.assets != nullptr) {
    entry = context.assets->lookup(path);
    if (entry != nullptr) data = file_bytes(*context.assets, *entry);
  }
  if (data == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(g_bytes_get_size(data));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string content_type(content_type_for(entry->path));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Some readers look at the header itself, not the response's type: the
  // streaming WebAssembly compile refuses a module without it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_scheme_request_cb(WebKitURISchemeRequest* request, gpointer) { serve(running_shell().context(), request); }

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  std::string scheme(SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request_cb, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace halvore::shell

/*
 * Supplies the endpoint and machine identifier for provider requests and turns replies and
 * failures into texts or JSON. The body readers share one rule: a body marked incomplete is not
 * used, even if its beginning could be parsed. For failure texts, one helper drops the URL and
 * another keeps it without query and fragment.
 */
#include "provider/http.hpp"

#include "lib/dispatcher.hpp"
#include "lib/text.hpp"
#include "managed_api/machine_id.hpp"
#include "managed_api/service_frame.hpp"

namespace halvore::provider {

ServiceEndpoint service_endpoint(const ProviderDeps& deps) {
  return {managed_api::service_base_url(deps.environment), managed_api::service_access_token(deps.environment)};
}

std::optional<std::string> machine_id(const ProviderDeps& deps) {
  try {
    // A reader given in `deps` takes precedence over the system's own. Whatever either throws
    // becomes none, so callers have one case to handle.
    return deps.machine_id ? deps.machine_id() : managed_api::try_read_machine_id();
  } catch (...) {
    return std::nullopt;
  }
}

std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string cut_at_url(std::string_view description) {
  size_t at = description.find(" for url (");
  return std::string(at == std::string_view::npos ? description : description.substr(0, at));
}

std::string shown_url(std::string_view url) {
  // Cuts only query and fragment: "h/p?k=1#a" gives "h/p". A user name or password must be gone
  // from `url` already. With neither mark, npos keeps the whole text.
  size_t end = url.find_first_of("?#");
  return std::string(url.substr(0, end));
}

std::string failure_description(const HttpError& error) {
  std::string_view text = error.what();
  constexpr std::string_view MARK = " for url (";
  size_t at = text.find(MARK);
  if (at == std::string_view::npos || text.back() != ')') return std::string(text);
  // The final 1 leaves out the closing parenthesis. For "x for url (h?k)" the view is "h?k" and
  // the result "x for url (h)".
  std::string_view url = text.substr(at + MARK.size(), text.size() - at - MARK.size() - 1);
  return std::string(text.substr(0, at + MARK.size())) + shown_url(url) + ")";
}

std::string decode_failure_text() { return HttpError(managed_api::HttpFailure::Decode, "").what(); }

std::optional<std::string> body_text(const HttpResponse& response) {
  if (!response.body_complete) return std::nullopt;
  return text::utf8_lossy(response.body);
}

std::string server_error_text(const HttpResponse& response, std::string_view first_key, std::string_view second_key) {
  std::string message = body_text(response).value_or(std::string(managed_api::UNKNOWN_SERVER_ERROR));
  try {
    json::Value v = json::parse(message);
    if (v.is_object()) {
      // The first key that holds a string wins, and a value of another type is passed over:
      // {"error":{},"message":"m"} gives "m" in either key order.
      for (std::string_view key : {first_key, second_key}) {
        const json::Value* m = json::find_member(v, key);
        if (m && m->is_string()) {
          message = m->get<std::string>();
          break;
        }
      }
    }
  } catch (const json::Error&) {
    // Not JSON: the whole body is the message.
  }
  return "Server error (" + managed_api::status_text(response.head.status) + "): " + message;
}

json::Value parse_body(const HttpResponse& response, std::string_view prefix) {
  // Both failure paths use this one text, so a caller cannot tell a broken-off body from invalid
  // JSON.
  const std::string failure = std::string(prefix) + decode_failure_text();
  if (!response.body_complete) throw CommandError(failure);
  try {
    return json::parse(response.body);
  } catch (const json::Error&) {
    throw CommandError(failure);
  }
}

}  // namespace halvore::provider

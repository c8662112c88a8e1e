// The pieces every request of the provider road shares. Each request gets an
// HTTP client of its own (nothing pooled with the service client or with other
// requests), no time-out and no retry; the client itself, its status texts,
// header checks and failure descriptions are the service client's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"
#include "managed_api/http_client.hpp"
#include "provider/deps.hpp"

namespace halvore::provider {

using managed_api::HeaderList;
using managed_api::HttpClient;
using managed_api::HttpError;
using managed_api::HttpRequest;
using managed_api::HttpResponse;

// The service's base URL and access token, read anew for every request.
struct ServiceEndpoint {
  std::string base_url;
  std::string access_token;
};
ServiceEndpoint service_endpoint(const ProviderDeps& deps);

// The machine identifier, or none when the reader fails.
std::optional<std::string> machine_id(const ProviderDeps& deps);

// `base` without any "/" at its end.
std::string without_trailing_slashes(std::string_view base);

// A failure description without its " for url (...)" tail, so that no URL
// reaches the caller.
std::string cut_at_url(std::string_view description);

// A URL as the provider road shows it in texts that reach the log or the
// service: without user name and password (as the client shows every URL)
// and without its query or fragment, since provider addresses may carry a key
// there.
std::string shown_url(std::string_view url);

// The client's failure description with the URL it names shown as above.
std::string failure_description(const HttpError& error);

// The short description of a body that cannot be read or decoded.
std::string decode_failure_text();

// Whether the status is a success (200 to 299).
inline bool is_success(long status) { return status >= 200 && status <= 299; }

// The body of a reply as text; a body that broke off is none.
std::optional<std::string> body_text(const HttpResponse& response);

// "Server error ({code} {reason}): {message}": the message is the body
// object's `first_key` string, else its `second_key` string, else the whole
// body text ("Unknown server error" for a body that cannot be read).
std::string server_error_text(const HttpResponse& response, std::string_view first_key, std::string_view second_key);

// The whole body of a 2xx reply as one JSON value; throws CommandError
// "{prefix}{decode failure}" when it broke off or is not JSON.
json::Value parse_body(const HttpResponse& response, std::string_view prefix);

// parse_body read as the record T; a value that is not a valid T fails the
// same way (the reader's detail is not part of the text).
template <class T>
T decode_body(const HttpResponse& response, std::string_view prefix) {
  json::Value v = parse_body(response, prefix);
  try {
    return json::read<T>(v);
  } catch (const json::Error&) {
    throw CommandError(std::string(prefix) + decode_failure_text());
  }
}

}  // namespace halvore::provider

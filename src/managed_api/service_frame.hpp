// The frame of every request to the program's own service: the settings
// resolved before each request, the URL, the authorisation and identification
// headers, the error text of a failing status and the timing line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/environment.hpp"
#include "lib/json.hpp"
#include "lib/version.hpp"
#include "managed_api/api_log.hpp"
#include "managed_api/http_client.hpp"

namespace halvore {
class EventBus;
class Runtime;
}  // namespace halvore

namespace halvore::managed_api {

// What the service commands need from the program.
struct ServiceDeps {
  EventBus* events = nullptr;
  Runtime* runtime = nullptr;
  // The machine-identifier reader; empty means read_machine_id().
  std::function<std::string()> machine_id;
  std::string app_version{version::TEXT};
  // Where the service settings are read from.
  env::Environment environment = env::Environment::process();
};

struct ServiceSettings {
  std::string base_url;
  std::string access_token;
  std::string machine_id;
  std::string app_version;
};

// Read anew for every request: `APP_ENDPOINT` and `API_ACCESS_KEY` taken whole
// from the environment, else the deployment's defaults given at build time;
// the machine identifier; the app version. Never fails.
ServiceSettings resolve_service_settings(const ServiceDeps& deps);

// The base URL and the access token alone, read as above (the provider road
// uses the same settings with its own machine-identifier rules).
std::string service_base_url(const env::Environment& environment);
std::string service_access_token(const env::Environment& environment);

// The base URL without its trailing slashes, then `path` (with any query).
std::string service_url(const ServiceSettings& settings, std::string_view path);

// A request for `method` and `url` carrying, in this order, `Authorization`
// (bearer token), `machine_id` and `app_version`.
HttpRequest authed_request(std::string method, std::string url, const ServiceSettings& settings);

// The text of an answer whose status is outside 200 to 299: "quota_exceeded"
// for 402, else "Server error ({status} {reason}): {message}".
std::string map_http_error(long status, std::string_view body);

// Stands in for the body of a failing answer that could not be read.
inline constexpr std::string_view UNKNOWN_SERVER_ERROR = "Unknown server error";

// Hands the timing line of one request to the timing trace: `stage`,
// `api_url`, `duration_ms` (start to the answer's head), `status`,
// `request_id` (the `x-request-id` header, "-" if absent or not printable),
// then `extras` in order.
void log_http_timing(std::string_view stage, const std::string& api_url, std::chrono::steady_clock::time_point start,
                     const HttpHead& answer, const TimingFields& extras = {});

// A clip sent as base64 text or as a data URL; throws CommandError
// "Failed to decode audio data: {}".
std::string decode_audio_base64(std::string_view text);

// Number of `image_url` parts in the messages of an answer request.
uint64_t count_request_images(const json::Value& body);

// A cancel token that is set when the calling task is cancelled (terminal
// cancellation of the coroutine), so that aborting the task ends its transfer;
// also set when `linked` is.
asio::awaitable<std::shared_ptr<CancelToken>> task_cancel_token(std::shared_ptr<const CancelToken> linked = nullptr);

// What a request does about the timing line.
struct Timing {
  std::string stage;  // empty: no timing line
  TimingFields extras;
};

// Steps common to the commands that read a whole answer: sends the request,
// writes the timing line when the head arrives, and turns a failure to send
// into "{send_prefix}{description}" and a failing status into the text of
// map_http_error. Returns the answer of a status in 200 to 299. Blocking;
// throws CommandError (or TransferCancelled).
HttpResponse send_service_request(const HttpRequest& request, std::string_view send_prefix, const Timing& timing = {},
                                  const CancelToken* cancel = nullptr);

// Parses the body of a 2xx answer; a body that broke off or is not one JSON
// value throws CommandError "{parse_prefix}error decoding response body".
json::Value parse_service_body(const HttpResponse& response, std::string_view parse_prefix);

}  // namespace halvore::managed_api

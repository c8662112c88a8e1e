/*
 * Builds the requests to the program's service, sends them and turns the answers into JSON or a
 * single error text. Settings are resolved first, then go into the URL and the headers; the
 * finished request passes to a blocking send, which hands on only 2xx answers for parsing.
 * Failures to send, failing statuses and unreadable bodies all leave as CommandError. A cancel
 * token made in the coroutine links the task's cancellation to the transfer, which may run on
 * another thread.
 */
#include "managed_api/service_frame.hpp"

#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>

#include "lib/base64.hpp"
#include "lib/dispatcher.hpp"
#include "lib/text.hpp"
#include "managed_api/machine_id.hpp"

#ifndef HALVORE_DEFAULT_ENDPOINT
#define HALVORE_DEFAULT_ENDPOINT ""
#endif
#ifndef HALVORE_DEFAULT_ACCESS_KEY
#define HALVORE_DEFAULT_ACCESS_KEY ""
#endif

namespace halvore::managed_api {

// An unset variable, or one that is not valid text, takes the default.
std::string service_base_url(const env::Environment& environment) {
  return environment.text_or("APP_ENDPOINT", HALVORE_DEFAULT_ENDPOINT);
}

std::string service_access_token(const env::Environment& environment) {
  return environment.text_or("API_ACCESS_KEY", HALVORE_DEFAULT_ACCESS_KEY);
}

ServiceSettings resolve_service_settings(const ServiceDeps& deps) {
  ServiceSettings s;
  s.base_url = service_base_url(deps.environment);
  s.access_token = service_access_token(deps.environment);
  try {
    // A reader supplied in `deps` takes precedence over the built-in one. If the chosen reader
    // throws, only the identifier is lost: it is left empty and the request can still be built,
    // with an empty `machine_id` header.
    s.machine_id = deps.machine_id ? deps.machine_id() : read_machine_id();
  } catch (...) {
    s.machine_id.clear();
  }
  s.app_version = deps.app_version;
  return s;
}

std::string service_url(const ServiceSettings& settings, std::string_view path) {
  // A base of "host//" and a path of "/v1/stt/warm" give "host/v1/stt/warm". The path is appended
  // untouched, so it has to bring its own leading slash.
  std::string_view base = settings.base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url.append(path);
  return url;
}

HttpRequest authed_request(std::string method, std::string url, const ServiceSettings& settings) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.emplace_back("Authorization", "Bearer " + settings.access_token);
  r.headers.emplace_back("machine_id", settings.machine_id);
  r.headers.emplace_back("app_version", settings.app_version);
  return r;
}

std::string map_http_error(long status, std::string_view body) {
  // Decided before the body is looked at, so this text stays a bare, fixed word without the
  // "Server error" prefix, whatever the service wrote.
  if (status == 402) return "quota_exceeded";
  std::string message(body);
  try {
    json::Value v = json::parse(body);
    // The first key holding a string wins, in the order of the list. For
    // {"error":{"code":1},"message":"Busy"} the object under `error` is passed over and the
    // message becomes "Busy". JSON that is not an object, or has no such string, leaves the whole
    // body as the message.
    if (v.is_object()) {
      // Only a top-level string counts; other kinds are passed over.
      for (const char* key : {"error", "message", "detail"}) {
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
  return "Server error (" + status_text(status) + "): " + message;
}

void log_http_timing(std::string_view stage, const std::string& api_url, std::chrono::steady_clock::time_point start,
                     const HttpHead& answer, const TimingFields& extras) {
  try {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::string request_id = "-";
    if (const std::string* id = answer.header("x-request-id")) {
      bool printable = true;
      for (unsigned char c : *id) {
        // Tab and the bytes 0x20 to 0x7E pass. One other byte, such as a line feed, discards the
        // whole identifier in favour of "-", so it cannot break up the timing line.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) printable = false;
      }
      if (printable) request_id = *id;
    }
    TimingFields fields;
    fields.reserve(5 + extras.size());
    fields.emplace_back("stage", std::string(stage));
    fields.emplace_back("api_url", display_url(api_url));
    fields.emplace_back("duration_ms", std::to_string(elapsed.count()));
    fields.emplace_back("status", std::to_string(answer.status));
    fields.emplace_back("request_id", std::move(request_id));
    fields.insert(fields.end(), extras.begin(), extras.end());
    write_timing_line(fields);
  } catch (...) {
    // A timing line is never worth failing a request for.
  }
}

std::string decode_audio_base64(std::string_view text) {
  std::string_view rest = text::trim_white_space(text);
  // For a data URL everything up to the first comma is dropped: "data:audio/wav;base64,UklG"
  // leaves "UklG", which decodes to the bytes "RIF". Plain base64 contains no comma and is decoded
  // whole.
  if (size_t comma = rest.find(','); comma != std::string_view::npos) rest.remove_prefix(comma + 1);
  try {
    std::vector<uint8_t> bytes = base64::decode(rest);
    return std::string(bytes.begin(), bytes.end());
  } catch (const base64::DecodeError& e) {
    throw CommandError(std::string("Failed to decode audio data: ") + e.what());
  }
}

// Parts of an unexpected shape are skipped, never refused. A message whose content is a plain
// string adds nothing; one with a text part and two `image_url` parts adds two.
uint64_t count_request_images(const json::Value& body) {
  if (!body.is_object()) return 0;
  const json::Value* messages = json::find_member(body, "messages");
  if (!messages || !messages->is_array()) return 0;
  uint64_t count = 0;
  for (const auto& message : *messages) {
    if (!message.is_object()) continue;
    const json::Value* content = json::find_member(message, "content");
    if (!content || !content->is_array()) continue;
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      const json::Value* type = json::find_member(part, "type");
      if (type && type->is_string() && type->get_ref<const std::string&>() == "image_url") ++count;
    }
  }
  return count;
}

asio::awaitable<std::shared_ptr<CancelToken>> task_cancel_token(std::shared_ptr<const CancelToken> linked) {
  auto token = std::make_shared<CancelToken>(std::move(linked));
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  // The slot is connected only if whoever started the coroutine supplied a way to cancel it.
  // Otherwise the token still works, but only through `linked` or a direct cancel().
  if (slot.is_connected()) {
    // The handler owns a share of the token, so the token outlives the coroutine's own copy if
    // need be. The type is a set of bits, hence the mask; partial or total cancellation alone does
    // not end the transfer.
    slot.assign([token](asio::cancellation_type type) {
      if ((type & asio::cancellation_type::terminal) != asio::cancellation_type::none) token->cancel();
    });
  }
  co_return token;
}

HttpResponse send_service_request(const HttpRequest& request, std::string_view send_prefix, const Timing& timing,
                                  const CancelToken* cancel) {
  auto start = std::chrono::steady_clock::now();
  HeadHandler on_head;
  if (!timing.stage.empty()) {
    // The captures are references into this call, which is sound only because fetch() is finished
    // before the function returns. The status is checked later, so a failing answer gets its
    // timing line too.
    on_head = [&](const HttpHead& head) { log_http_timing(timing.stage, request.url, start, head, timing.extras); };
  }
  HttpResponse response;
  try {
    response = HttpClient::shared().fetch(request, on_head, cancel);
  } catch (const HttpError& e) {
    throw CommandError(std::string(send_prefix) + e.what());
  }
  long status = response.head.status;
  if (status < 200 || status > 299) {
    // A body that broke off is replaced by the fixed text, so half a message is never shown as the
    // service's own. A 2xx answer with a broken-off body is still returned; its reader must check
    // `body_complete`, as parse_service_body does.
    std::string body = response.body_complete ? text::utf8_lossy(response.body) : std::string(UNKNOWN_SERVER_ERROR);
    throw CommandError(map_http_error(status, body));
  }
  return response;
}

json::Value parse_service_body(const HttpResponse& response, std::string_view parse_prefix) {
  // This HttpError is never thrown; it is built only for its wording, so a broken-off body and
  // malformed JSON give the same text.
  const std::string failure = std::string(parse_prefix) + HttpError(HttpFailure::Decode, "").what();
  if (!response.body_complete) throw CommandError(failure);
  try {
    return json::parse(response.body);
  } catch (const json::Error&) {
    throw CommandError(failure);
  }
}

}  // namespace halvore::managed_api

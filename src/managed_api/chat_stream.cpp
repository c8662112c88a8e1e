// Answer streaming: the answer request goes to the service's chat-completions
// endpoint and its server-sent events come back as `chat_stream_chunk` events.

#include <chrono>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "managed_api/service_commands.hpp"

namespace halvore::managed_api {

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";
constexpr size_t FAILED_BODY_LOG_CHARS = 500;

}  // namespace

std::optional<std::string> ChatSseReader::feed(std::string_view piece) {
  line_buffer_ += decoder_.feed(piece);
  size_t start = 0;
  bool done_seen = false;
  for (size_t nl = line_buffer_.find('\n', start); nl != std::string::npos; nl = line_buffer_.find('\n', start)) {
    std::string_view raw(line_buffer_.data() + start, nl - start);
    start = nl + 1;
    // "[DONE]" ends the handling of this piece only: the lines after it in
    // the same piece are dropped, later pieces are read again.
    if (done_seen) continue;
    std::string_view line = text::trim_white_space(raw);
    if (line.size() <= DATA_PREFIX.size() || line.substr(0, DATA_PREFIX.size()) != DATA_PREFIX) continue;
    std::string_view data = line.substr(DATA_PREFIX.size());
    if (data == "[DONE]") {
      done_seen = true;
      continue;
    }
    json::Value event;
    try {
      event = json::parse(data);
    } catch (const json::Error&) {
      continue;
    }
    if (!event.is_object()) continue;
    if (const json::Value* error = json::find_member(event, "error")) {
      std::string text = error->is_string() ? error->get<std::string>() : json::dump(json::to_generic(*error));
      return "Server error: " + text;
    }
    const json::Value* choices = json::find_member(event, "choices");
    if (!choices || !choices->is_array() || choices->empty()) continue;
    const json::Value& first = (*choices)[0];
    if (!first.is_object()) continue;
    const json::Value* delta = json::find_member(first, "delta");
    if (!delta || !delta->is_object()) continue;
    const json::Value* content = json::find_member(*delta, "content");
    if (!content || !content->is_string()) continue;
    const std::string& text = content->get_ref<const std::string&>();
    full_ += text;
    if (on_delta_) on_delta_(text);
  }
  line_buffer_.erase(0, start);
  return std::nullopt;
}

asio::awaitable<std::string> chat_stream_via_backend(ServiceDeps deps, json::Value request_body) {
  ServiceSettings settings = resolve_service_settings(deps);

  if (request_body.is_object() && !json::find_member(request_body, "stream")) request_body["stream"] = true;
  const std::string url = service_url(settings, "/v1/chat/completions");
  const uint64_t images = count_request_images(request_body);
  bool stream_flag = true;
  if (request_body.is_object()) {
    const json::Value* s = json::find_member(request_body, "stream");
    if (s && s->is_boolean()) stream_flag = s->get<bool>();
  }
  halvore_api_log("POST " + display_url(url) + " images=" + std::to_string(images) +
                  " stream=" + (stream_flag ? "true" : "false"));

  HttpRequest request = authed_request("POST", url, settings);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::dump(json::to_generic(request_body));

  std::shared_ptr<CancelToken> cancel = co_await task_cancel_token();
  EventBus* events = deps.events;

  auto job = [&request, &url, cancel, events]() -> std::string {
    const auto start = std::chrono::steady_clock::now();
    long status = 0;
    std::string failed_body;
    std::optional<std::string> stream_error;
    // A cancelled answer (its page went away) emits nothing more.
    ChatSseReader reader([events, &cancel](const std::string& delta) {
      if (events && !cancel->cancelled()) events->emit("chat_stream_chunk", json::Value(delta));
    });

    HeadHandler on_head = [&](const HttpHead& head) {
      status = head.status;
      log_http_timing("llm_request", url, start, head);
    };
    PieceHandler on_piece = [&](std::string_view piece) {
      if (status < 200 || status > 299) {
        failed_body.append(piece);
        return true;
      }
      stream_error = reader.feed(piece);
      return !stream_error;
    };

    Transfer transfer;
    try {
      transfer = HttpClient::shared().perform(request, on_head, on_piece, cancel.get());
    } catch (const HttpError& e) {
      throw CommandError(std::string("Failed to make chat request: ") + e.what());
    }

    if (status < 200 || status > 299) {
      std::string body = transfer.body_complete ? text::utf8_lossy(failed_body) : std::string(UNKNOWN_SERVER_ERROR);
      halvore_api_log("chat completions failed status=" + status_text(status) +
                      " body=" + std::string(text::first_chars(body, FAILED_BODY_LOG_CHARS)));
      throw CommandError(map_http_error(status, body));
    }
    if (stream_error) throw CommandError(*stream_error);
    if (!transfer.body_complete) {
      throw CommandError(std::string("Stream read error: ") + HttpError(HttpFailure::Decode, "").what());
    }
    // A last line without a line feed is never handled.
    if (reader.full_text().empty()) throw CommandError(std::string(EMPTY_ANSWER_TEXT));
    if (cancel->cancelled()) throw TransferCancelled();
    if (events) events->emit("chat_stream_complete", json::Value(reader.full_text()));
    return reader.full_text();
  };
  co_return co_await deps.runtime->blocking(std::move(job));
}

}  // namespace halvore::managed_api

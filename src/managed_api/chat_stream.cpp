// Answer streaming: the answer request goes to the service's chat-completions
// endpoint and its server-sent events come back as `chat_stream_chunk` events.

#include <algorithm>
#include <chrono>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "managed_api/service_commands.hpp"

namespace halvore::managed_api {

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";
constexpr size_t FAILED_BODY_LOG_CHARS = 500;

// The event payload of one request: the bare text, or with the request id.
json::Value stream_payload(const std::optional<std::string>& request_id, const std::string& text) {
  if (!request_id) return json::Value(text);
  json::Value payload = json::Value::object();
  payload["requestId"] = *request_id;
  payload["text"] = text;
  return payload;
}

// Keeps a named stream registered for as long as its command runs.
struct OpenStream {
  std::shared_ptr<ChatStreamRegistry> streams;
  std::string id;
  std::shared_ptr<CancelToken> token;
  OpenStream(std::shared_ptr<ChatStreamRegistry> s, const std::optional<std::string>& request_id)
      : streams(std::move(s)), id(request_id.value_or("")) {
    // Without a request id the token stays null, and the answer cannot be cancelled by name.
    if (streams && request_id) token = streams->open(id);
  }
  ~OpenStream() {
    if (token) streams->close(id, token.get());
  }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  bool cancelled() const { return token && token->cancelled(); }
};

}  // namespace

std::shared_ptr<CancelToken> ChatStreamRegistry::open(const std::string& id) {
  auto token = std::make_shared<CancelToken>();
  std::lock_guard lock(mutex_);
  // A cancel may overtake the command it is meant for. Its id is then waiting here and is used up
  // once, so the stream starts out cancelled and a later one with the same id does not.
  auto early = std::find(early_cancels_.begin(), early_cancels_.end(), id);
  if (early != early_cancels_.end()) {
    early_cancels_.erase(early);
    token->cancel();
  }
  open_.emplace(id, token);
  return token;
}

void ChatStreamRegistry::close(const std::string& id, const CancelToken* token) {
  std::lock_guard lock(mutex_);
  auto [first, last] = open_.equal_range(id);
  for (auto it = first; it != last; ++it) {
    // Matching the token and not just the id keeps a finished command from removing another stream
    // opened under the same id.
    if (it->second.get() == token) {
      open_.erase(it);
      return;
    }
  }
}

void ChatStreamRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto [first, last] = open_.equal_range(id);
  if (first == last) {
    // Nothing is open under this id, so the cancel is kept for open() to find. An id is held once,
    // and the oldest gives way when the list is full, so ids that never open cannot pile up.
    if (std::find(early_cancels_.begin(), early_cancels_.end(), id) != early_cancels_.end()) return;
    if (early_cancels_.size() == EARLY_CANCELS_KEPT) early_cancels_.pop_front();
    early_cancels_.push_back(id);
    return;
  }
  for (auto it = first; it != last; ++it) it->second->cancel();
}

// Handles each line completed by this piece. A returned text is an error that ends the answer; no
// value means that reading goes on.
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
    // Trimming also takes off the carriage return of a CRLF ending. Blank lines between events
    // become empty and fail the length test below.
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
      // This leaves the handled lines in the buffer, so the reader must not be fed again after an
      // error; the piece handler below stops the transfer.
      return "Server error: " + text;
    }
    // Only text at choices[0].delta.content counts: {"choices":[{"delta":{"content":"Hi"}}]} adds
    // "Hi". Events of another shape, such as one with an empty choices array, are passed over
    // without an error.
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
  // Erased only after the loop, because the line views point into this buffer. The unfinished tail
  // stays: "data: [DO" waits until "NE]" and a line feed complete it.
  line_buffer_.erase(0, start);
  return std::nullopt;
}

asio::awaitable<std::string> chat_stream_via_backend(ServiceDeps deps, json::Value request_body,
                                                     std::optional<std::string> request_id,
                                                     std::shared_ptr<ChatStreamRegistry> streams) {
  // Registered before the settings are read and the request is built, so a cancel during that work
  // finds the stream. The destructor removes the entry on every way out, exceptions included.
  OpenStream named(std::move(streams), request_id);
  ServiceSettings settings = resolve_service_settings(deps);

  if (request_body.is_object() && !json::find_member(request_body, "stream")) request_body["stream"] = true;
  const std::string url = service_url(settings, "/v1/chat/completions");
  const uint64_t images = count_request_images(request_body);
  // Used for the log line only; a value that is not a boolean is logged as true but sent as it is.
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

  // A cancel that came before the command began sends nothing.
  if (named.cancelled()) throw CommandError(std::string(CHAT_CANCELLED_TEXT));
  std::shared_ptr<CancelToken> cancel = co_await task_cancel_token(named.token);
  EventBus* events = deps.events;

  // The job refers to locals of this coroutine, so the coroutine's frame must stay alive until the
  // job returns.
  auto job = [&request, &url, &request_id, &named, cancel, events]() -> std::string {
    const auto start = std::chrono::steady_clock::now();
    long status = 0;
    std::string failed_body;
    std::optional<std::string> stream_error;
    // Nothing of a cancelled answer (cancelled by its page or superseded)
    // reaches the page after its cancel.
    ChatSseReader reader([&](const std::string& delta) {
      if (events && !named.cancelled() && !cancel->cancelled())
        events->emit("chat_stream_chunk", stream_payload(request_id, delta));
    });

    HeadHandler on_head = [&](const HttpHead& head) {
      // The piece handler relies on this being set first: a status still at 0 would send the
      // pieces to the failed body instead of the reader.
      status = head.status;
      log_http_timing("llm_request", url, start, head);
    };
    PieceHandler on_piece = [&](std::string_view piece) {
      // Checked per piece as well: curl's own check runs only about once a
      // second while nothing arrives.
      if (named.cancelled()) return false;
      // The body of a failed request is not an event stream; it is gathered as raw bytes and
      // decoded once at the end, so no character is split.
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
    } catch (const TransferCancelled&) {
      // A cancel by request id is reported with its own text; any other cancellation goes on
      // unchanged.
      if (named.cancelled()) throw CommandError(std::string(CHAT_CANCELLED_TEXT));
      throw;
    }
    // The cancel may also come when the transfer ends without throwing, for example just after the
    // last piece. Tested before the other outcomes, so that it wins over an HTTP or stream error.
    if (named.cancelled()) throw CommandError(std::string(CHAT_CANCELLED_TEXT));

    if (status < 200 || status > 299) {
      std::string body = transfer.body_complete ? text::utf8_lossy(failed_body) : std::string(UNKNOWN_SERVER_ERROR);
      // Only the log line is shortened, by characters and not bytes; the error mapping gets the
      // full text.
      halvore_api_log("chat completions failed status=" + status_text(status) +
                      " body=" + std::string(text::first_chars(body, FAILED_BODY_LOG_CHARS)));
      throw CommandError(map_http_error(status, body));
    }
    // Tested before completeness, because stopping at an error event can leave the body
    // unfinished, and the service's own message would give way to a general read error.
    if (stream_error) throw CommandError(*stream_error);
    if (!transfer.body_complete) {
      throw CommandError(std::string("Stream read error: ") + HttpError(HttpFailure::Decode, "").what());
    }
    // A last line without a line feed is never handled.
    if (reader.full_text().empty()) throw CommandError(std::string(EMPTY_ANSWER_TEXT));
    // The named token was tested above; this one also covers an answer that was superseded, which
    // must not be announced as complete.
    if (cancel->cancelled()) throw TransferCancelled();
    if (events) events->emit("chat_stream_complete", stream_payload(request_id, reader.full_text()));
    return reader.full_text();
  };
  co_return co_await deps.runtime->blocking(std::move(job));
}

}  // namespace halvore::managed_api

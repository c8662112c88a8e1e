// The service client's commands as typed coroutines. Each resolves the
// service settings first, sends one request through the shared client on the
// runtime's blocking pool and fails by throwing CommandError with its one
// error text. Cancelling the awaiting task (terminal cancellation) ends the
// transfer.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/json.hpp"
#include "lib/text.hpp"
#include "managed_api/records.hpp"
#include "managed_api/service_frame.hpp"

namespace halvore::managed_api {

// The answer streams that the page named by a request id, so that a
// cancelled or superseded answer can be ended from the page. Any thread.
class ChatStreamRegistry {
 public:
  // Registers one stream under `id` and returns its cancel token. The token
  // comes back cancelled when `id` was cancelled before its stream started
  // (the page may cancel an answer whose command has not begun yet).
  std::shared_ptr<CancelToken> open(const std::string& id);
  // Forgets the stream of `token`.
  void close(const std::string& id, const CancelToken* token);
  // Cancels every stream open under `id`; remembers an unknown id for a
  // stream that has yet to start.
  void cancel(const std::string& id);

 private:
  // Ids cancelled before their stream started; the oldest are forgotten
  // first (a page cancels only its own recent answers).
  static constexpr size_t EARLY_CANCELS_KEPT = 64;
  std::mutex mutex_;
  std::unordered_multimap<std::string, std::shared_ptr<CancelToken>> open_;
  std::deque<std::string> early_cancels_;
};

// The rejection text of a stream ended by `cancel_chat_stream`.
inline constexpr std::string_view CHAT_CANCELLED_TEXT = "Request cancelled";

// POSTs the answer request, emits `chat_stream_chunk` per delta and
// `chat_stream_complete` once, and returns the whole answer. With a request
// id, both events carry {"requestId": id, "text": …} instead of the bare
// text, and the stream is registered in `streams` (when given) so that
// cancelling that id ends the transfer and the command rejects with
// CHAT_CANCELLED_TEXT; no event of the request is emitted after the cancel.
asio::awaitable<std::string> chat_stream_via_backend(ServiceDeps deps, json::Value request_body,
                                                     std::optional<std::string> request_id = std::nullopt,
                                                     std::shared_ptr<ChatStreamRegistry> streams = nullptr);

struct SttOptions {
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<std::string> stt_mode;
};

// The `AudioResponse` of a transcription: {"success":true,"transcription":…,"error":null}.
asio::awaitable<json::Value> stt_transcribe_via_backend(ServiceDeps deps, std::string audio_base64, SttOptions options,
                                                        bool partial);

// Uploads WAV bytes already in memory and returns the transcript; `extras`
// follow `audio_bytes` in the timing line. `cancel`, when given, also ends
// the transfer.
asio::awaitable<std::string> stt_transcribe_bytes(ServiceDeps deps, std::string wav, SttOptions options,
                                                  TimingFields extras, std::shared_ptr<CancelToken> cancel = nullptr);

asio::awaitable<bool> stt_warm_via_backend(ServiceDeps deps);

asio::awaitable<std::vector<std::vector<double>>> embeddings_via_backend(ServiceDeps deps,
                                                                         std::vector<std::string> texts,
                                                                         std::optional<std::string> model);

// The service's usage value as received (object keys sorted when written).
asio::awaitable<json::Value> fetch_usage(ServiceDeps deps);

asio::awaitable<PrepChatResponse> prep_chat_via_backend(ServiceDeps deps, PrepChatRequest request);
asio::awaitable<PrepRefineResponse> prep_refine_via_backend(ServiceDeps deps, PrepRefineRequest request);
asio::awaitable<PrepFetchJdResponse> prep_fetch_jd_via_backend(ServiceDeps deps, PrepFetchJdRequest request);
asio::awaitable<PrepResearchResponse> prep_research_via_backend(ServiceDeps deps, PrepResearchRequest request);

// Reads an answer stream of server-sent events: the content deltas of
// `choices[0].delta.content`, in order.
class ChatSseReader {
 public:
  using DeltaHandler = std::function<void(const std::string& delta)>;
  explicit ChatSseReader(DeltaHandler on_delta) : on_delta_(std::move(on_delta)) {}

  // Handles one piece of the body. Returns the rejection text when an event
  // carried an `error` member; reading must then stop.
  std::optional<std::string> feed(std::string_view piece);

  const std::string& full_text() const { return full_; }

 private:
  DeltaHandler on_delta_;
  text::Utf8StreamDecoder decoder_;
  std::string line_buffer_;
  std::string full_;
};

inline constexpr std::string_view EMPTY_ANSWER_TEXT =
    "Server error: AI returned an empty response. Try again or check Account settings.";

}  // namespace halvore::managed_api

/*
 * Puts the service commands into the command table. Commands with arguments have a record that
 * ties JSON keys to members, and a small lambda passes the decoded values to the service function
 * and turns its result into JSON. The streaming command and its cancel command share one registry
 * of open streams, which is how a cancel reaches a running transfer. The other entries keep only
 * their own copy of the service dependencies.
 */
#include "managed_api/commands.hpp"

#include "managed_api/service_commands.hpp"

namespace halvore::managed_api {

namespace {

json::Value vectors_to_json(const std::vector<std::vector<double>>& vectors) {
  json::Value out = json::Value::array();
  for (const auto& v : vectors) out.push_back(json::Value(v));
  return out;
}

// The strings in the field list are the keys of the incoming JSON and differ from the member
// names: renaming a member is harmless, changing a string breaks the callers.
struct ChatStreamArgs {
  json::Value request_body;
  std::optional<std::string> request_id;
  static constexpr std::string_view record_name = "ChatStreamArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("requestBody", &ChatStreamArgs::request_body),
                      json::field("requestId", &ChatStreamArgs::request_id)};
  }
};

struct CancelChatStreamArgs {
  std::string request_id;
  static constexpr std::string_view record_name = "CancelChatStreamArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("requestId", &CancelChatStreamArgs::request_id)};
  }
};

struct SttTranscribeArgs {
  std::string audio_base64;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  // Optional, so that a missing value can be told from false; the command below treats both alike.
  std::optional<bool> partial;
  std::optional<std::string> stt_mode;
  static constexpr std::string_view record_name = "SttTranscribeArgs";
  static constexpr auto record_fields() {
    return std::tuple{
        json::field("audioBase64", &SttTranscribeArgs::audio_base64),
        json::field("language", &SttTranscribeArgs::language), json::field("prompt", &SttTranscribeArgs::prompt),
        json::field("partial", &SttTranscribeArgs::partial), json::field("sttMode", &SttTranscribeArgs::stt_mode)};
  }
};

struct EmbeddingsArgs {
  std::vector<std::string> texts;
  std::optional<std::string> model;
  static constexpr std::string_view record_name = "EmbeddingsArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("texts", &EmbeddingsArgs::texts), json::field("model", &EmbeddingsArgs::model)};
  }
};

// The prep commands take their request record under the key `request`.
template <class Request>
struct PrepArgs {
  // The extra level matches the incoming shape {"request": {...}}; one template serves the four
  // prep commands, whose inner records differ.
  Request request;
  static constexpr std::string_view record_name = "PrepArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("request", &PrepArgs::request)}; }
};

}  // namespace

void register_service_commands(CommandTable& table, ServiceDeps deps) {
  // Both lambdas below hold this pointer, so the registry lives as long as either of them.
  // Separate registries would leave a cancel with nothing to find.
  auto streams = std::make_shared<ChatStreamRegistry>();
  table.add_async<ChatStreamArgs>(
      "chat_stream_via_backend", [deps, streams](CallContext, ChatStreamArgs args) -> asio::awaitable<json::Value> {
        // The captures live in the lambda object, not in the coroutine frame, so the table's entry
        // must outlast a running call. The arguments are taken by value and can be moved on from
        // here.
        co_return json::Value(
            co_await chat_stream_via_backend(deps, std::move(args.request_body), std::move(args.request_id), streams));
      });

  // Sync: it only marks the stream, which ends its own transfer.
  table.add_sync<CancelChatStreamArgs>("cancel_chat_stream",
                                       [streams](CallContext&, const CancelChatStreamArgs& args) -> json::Value {
                                         // An id with no open stream is no error: the registry
                                         // remembers it for a stream that opens later.
                                         streams->cancel(args.request_id);
                                         return json::Value();
                                       });

  table.add_async<SttTranscribeArgs>(
      "stt_transcribe_via_backend", [deps](CallContext, SttTranscribeArgs args) -> asio::awaitable<json::Value> {
        bool partial = args.partial.value_or(false);
        // Filled by position, so the order language, prompt, mode has to match the options type.
        SttOptions options{args.language, args.prompt, args.stt_mode};
        // The awaitable gets a name before it is awaited, which keeps temporaries out of the
        // co_await expression; AsyncMutex::lock does the same and gives the reason.
        auto task = stt_transcribe_via_backend(deps, std::move(args.audio_base64), std::move(options), partial);
        co_return co_await std::move(task);
      });

  table.add_async("stt_warm_via_backend", [deps](CallContext) -> asio::awaitable<json::Value> {
    co_return json::Value(co_await stt_warm_via_backend(deps));
  });

  table.add_async("fetch_usage",
                  [deps](CallContext) -> asio::awaitable<json::Value> { co_return co_await fetch_usage(deps); });

  table.add_async<EmbeddingsArgs>(
      "embeddings_via_backend", [deps](CallContext, EmbeddingsArgs args) -> asio::awaitable<json::Value> {
        // The result is an array of number arrays in the order returned, and an empty result gives
        // an empty array, not null.
        co_return vectors_to_json(co_await embeddings_via_backend(deps, std::move(args.texts), args.model));
      });

  table.add_async<PrepArgs<PrepResearchRequest>>(
      "prep_research_via_backend",
      [deps](CallContext, PrepArgs<PrepResearchRequest> args) -> asio::awaitable<json::Value> {
        // The argument record is a parameter of this coroutine and stays in its frame across the
        // wait, so the request can be passed without a move. The other prep commands rely on the
        // same.
        co_return json::write(co_await prep_research_via_backend(deps, args.request));
      });

  table.add_async<PrepArgs<PrepChatRequest>>(
      "prep_chat_via_backend", [deps](CallContext, PrepArgs<PrepChatRequest> args) -> asio::awaitable<json::Value> {
        co_return json::write(co_await prep_chat_via_backend(deps, args.request));
      });

  table.add_async<PrepArgs<PrepRefineRequest>>(
      "prep_refine_via_backend", [deps](CallContext, PrepArgs<PrepRefineRequest> args) -> asio::awaitable<json::Value> {
        co_return json::write(co_await prep_refine_via_backend(deps, args.request));
      });

  table.add_async<PrepArgs<PrepFetchJdRequest>>(
      "prep_fetch_jd_via_backend",
      [deps](CallContext, PrepArgs<PrepFetchJdRequest> args) -> asio::awaitable<json::Value> {
        co_return json::write(co_await prep_fetch_jd_via_backend(deps, args.request));
      });
}

}  // namespace halvore::managed_api

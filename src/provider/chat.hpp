// The direct answer: the user's message goes straight to the provider that
// the response configuration names, and the provider's server-sent events
// come back as `chat_stream_chunk` events, then `chat_stream_complete`: the
// same events as the service road.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/json.hpp"
#include "lib/text.hpp"
#include "managed_api/http_client.hpp"
#include "provider/deps.hpp"
#include "provider/response_config.hpp"

namespace halvore::provider {

struct ChatStreamResponseArgs {
  std::string user_message;
  std::optional<std::string> system_prompt;
  std::optional<json::Value> image_base64;  // a text, a list of texts, or anything else (no image)
  std::optional<std::string> history;       // a JSON text of earlier messages

  static constexpr std::string_view record_name = "ChatStreamResponseArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("userMessage", &ChatStreamResponseArgs::user_message),
                      json::field("systemPrompt", &ChatStreamResponseArgs::system_prompt),
                      json::field("imageBase64", &ChatStreamResponseArgs::image_base64),
                      json::field("history", &ChatStreamResponseArgs::history)};
  }
};

// The chat-completions body: `messages`, `model`, `stream` true, then the
// configuration's extra entries when they form a JSON object (each replaces
// a key already there). Object keys sorted at every level.
json::Value build_chat_body(const ApiResponseConfig& config, const ChatStreamResponseArgs& args);

// Reads the provider's event stream piece by piece. Lines are "data: {json}";
// the first non-null top-level `usage` is kept; every string
// `choices[0].delta.content` is a delta. "[DONE]" ends the handling of the
// piece it arrived in. A character split between pieces is decoded whole.
class ProviderSseReader {
 public:
  using DeltaHandler = std::function<void(const std::string& delta)>;
  // Longest line the reader waits for: an event is a few hundred bytes, so a
  // provider that sends this much without a line end is not sending events.
  static constexpr size_t MAX_LINE = size_t{8} << 20;

  explicit ProviderSseReader(DeltaHandler on_delta) : on_delta_(std::move(on_delta)) {}

  // Reads a piece of the stream; false (from then on) once an unfinished line
  // has grown past MAX_LINE, when the caller should stop reading.
  bool feed(std::string_view piece);

  const std::string& full_text() const { return full_; }
  bool content_seen() const { return content_seen_; }
  const std::optional<json::Value>& usage() const { return usage_; }

 private:
  // Handles one complete line; true when it was the "[DONE]" line.
  bool handle_line(std::string_view line);

  DeltaHandler on_delta_;
  text::Utf8StreamDecoder decoder_;
  std::string line_buffer_;
  std::string full_;
  bool content_seen_ = false;
  bool overlong_ = false;
  std::optional<json::Value> usage_;
};

// The whole command, blocking: reads the selected model, fetches the
// configuration, streams the answer and returns it. Throws CommandError with
// the settings store's or the configuration fetch's text, or with the mapped
// text of a failed provider request (which is also reported in the
// background). A set `cancel` (the calling page has gone) stops the transfer:
// managed_api::TransferCancelled, with nothing emitted or reported after it.
std::string chat_stream_response(const ProviderDeps& deps, const ChatStreamResponseArgs& args,
                                 const managed_api::CancelToken* cancel = nullptr);

}  // namespace halvore::provider

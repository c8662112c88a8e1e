/*
 * Streams one chat answer from the configured provider. chat_stream_response reads the selected
 * model, fetches the configuration and sends the body made by build_chat_body. Reply pieces are
 * routed by status: those of a 2xx reply go through ProviderSseReader, whose deltas become events
 * while the transfer runs, and those of another reply are collected as error text. Afterwards a
 * failure takes the one path that reports, maps and throws, or the full text is emitted and
 * returned.
 */
#include "provider/chat.hpp"

#include <algorithm>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "managed_api/service_frame.hpp"
#include "provider/http.hpp"
#include "provider/reports.hpp"

namespace halvore::provider {

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";
constexpr std::string_view PNG_DATA_PREFIX = "data:image/png;base64,";

// Bare base64 is labelled as PNG without a look at its content: "AAAA" becomes
// "data:image/png;base64,AAAA".
json::Value image_part(const std::string& image) {
  // An image that already is a data URL (a JPEG screenshot, say) goes as it
  // is: a second prefix would make it unreadable to the provider.
  std::string url = image.rfind("data:", 0) == 0 ? image : std::string(PNG_DATA_PREFIX) + image;
  json::Value part = json::Value::object();
  part["image_url"] = json::Value::object({{"url", url}});
  part["type"] = "image_url";
  return part;
}

// The extra entries of the configuration's `body`: an empty or unparsable
// text gives an empty object.
json::Value extra_settings(const std::string& body) {
  if (body.empty()) return json::Value::object();
  try {
    return json::to_generic(json::parse(body));
  } catch (const json::Error&) {
    return json::Value::object();
  }
}

// Without an event bus the answer is still produced and returned; only the events are left out.
void emit(const ProviderDeps& deps, std::string_view name, const std::string& text) {
  if (!deps.events) return;
  try {
    deps.events->emit(name, json::Value(text));
  } catch (...) {
    // A lost event never fails the answer.
  }
}

}  // namespace

json::Value build_chat_body(const ApiResponseConfig& config, const ChatStreamResponseArgs& args) {
  json::Value messages = json::Value::array();
  // Messages are added in a fixed order: system prompt, history, then the new user message, which
  // has to come last to be the one answered.
  if (args.system_prompt) {
    messages.push_back(json::Value::object({{"content", *args.system_prompt}, {"role", "system"}}));
  }
  if (args.history) {
    try {
      json::Value history = json::parse(*args.history);
      // Entries are passed on as they are, without a look at their roles or contents. Valid JSON
      // that is not an array adds nothing.
      if (history.is_array()) {
        for (const auto& entry : history) messages.push_back(entry);
      }
    } catch (const json::Error&) {
      // Not JSON: no history.
    }
  }
  json::Value content = json::Value::array();
  content.push_back(json::Value::object({{"text", args.user_message}, {"type", "text"}}));
  if (args.image_base64) {
    const json::Value& images = *args.image_base64;
    // One string gives one image part. In a list, entries that are not strings are skipped: ["a",
    // 1, "b"] adds two parts after the text part.
    if (images.is_string()) {
      content.push_back(image_part(images.get<std::string>()));
    } else if (images.is_array()) {
      for (const auto& image : images) {
        if (image.is_string()) content.push_back(image_part(image.get<std::string>()));
      }
    }
  }
  messages.push_back(json::Value::object({{"content", std::move(content)}, {"role", "user"}}));

  json::Value body = json::Value::object();
  body["messages"] = std::move(messages);
  body["model"] = config.model;
  body["stream"] = true;
  json::Value extra = extra_settings(config.body);
  if (extra.is_object()) {
    // Must run after the fixed keys are set, so that the configuration wins: {"temperature":0}
    // adds a key, while {"model":"m"} replaces the model set above.
    for (auto& [key, value] : extra.items()) body[key] = value;
  }
  return json::to_generic(body);
}

bool ProviderSseReader::feed(std::string_view piece) {
  if (overlong_) return false;
  line_buffer_ += decoder_.feed(piece);
  size_t start = 0;
  bool done_seen = false;
  // The views point into line_buffer_, so the handled lines are erased once, after the loop. For
  // "a\nb\nc" the lines are "a" and "b", `start` ends at 4, and "c" waits for the next piece.
  for (size_t nl = line_buffer_.find('\n'); nl != std::string::npos; nl = line_buffer_.find('\n', start)) {
    std::string_view line(line_buffer_.data() + start, nl - start);
    start = nl + 1;
    // "[DONE]" ends the handling of this piece only; later pieces are read.
    if (!done_seen) done_seen = handle_line(line);
  }
  line_buffer_.erase(0, start);
  // Measured after the complete lines are gone, so only the unfinished tail counts. A large piece
  // made of short lines passes, and so does a tail of exactly MAX_LINE bytes.
  if (line_buffer_.size() > MAX_LINE) {
    overlong_ = true;
    line_buffer_.clear();
    line_buffer_.shrink_to_fit();
  }
  return !overlong_;
}

bool ProviderSseReader::handle_line(std::string_view raw) {
  std::string_view line = text::trim_white_space(raw);
  // Blank lines, comment lines and other event fields lack the prefix and are passed over without
  // ending the stream.
  if (line.size() <= DATA_PREFIX.size() || line.substr(0, DATA_PREFIX.size()) != DATA_PREFIX) return false;
  std::string_view data = line.substr(DATA_PREFIX.size());
  if (data == "[DONE]") return true;
  json::Value event;
  try {
    event = json::parse(data);
  } catch (const json::Error&) {
    return false;
  }
  if (!event.is_object()) return false;
  // Looked for before the choices, because an event that carries usage may have an empty `choices`
  // list, and that ends the handling below.
  if (!usage_) {
    const json::Value* usage = json::find_member(event, "usage");
    if (usage && !usage->is_null()) usage_ = json::to_generic(*usage);
  }
  const json::Value* choices = json::find_member(event, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return false;
  const json::Value& first = (*choices)[0];
  if (!first.is_object()) return false;
  const json::Value* delta = json::find_member(first, "delta");
  if (!delta || !delta->is_object()) return false;
  const json::Value* content = json::find_member(*delta, "content");
  if (!content || !content->is_string()) return false;
  const std::string& text = content->get_ref<const std::string&>();
  // An empty string also sets content_seen_ and reaches the handler; chat_stream_response tests
  // separately whether the full text is empty.
  full_ += text;
  content_seen_ = true;
  if (on_delta_) on_delta_(text);
  return false;
}

std::string chat_stream_response(const ProviderDeps& deps, const ChatStreamResponseArgs& args,
                                 const managed_api::CancelToken* cancel) {
  std::optional<Model> selected = read_selected_model(deps.data_dir);
  // Split in two because the configuration fetch and the error report take provider and model
  // separately. Without a selection both stay empty.
  std::optional<std::string> selected_provider = selected ? std::optional(selected->provider) : std::nullopt;
  std::optional<std::string> selected_model = selected ? std::optional(selected->model) : std::nullopt;
  ApiResponseConfig config = fetch_api_response_config(deps, selected_provider, selected_model);

  HttpRequest request;
  request.method = "POST";
  request.url = config.url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Authorization", "Bearer " + config.user_token);
  request.body = json::dump(build_chat_body(config, args));
  const std::vector<ApiConfigError> rules = config.errors.value_or(std::vector<ApiConfigError>{});

  // Maps the failure to the user's text, reports it and throws.
  auto fail = [&](const std::vector<std::string>& raw_texts, std::string report_text) {
    // The report is started first, since the throw leaves the function. The rules see all the raw
    // texts, the report only its own one.
    start_report_api_error(deps, std::move(report_text), "/api/chat", selected_model, selected_provider);
    throw CommandError(map_api_error_message(rules, raw_texts));
  };

  // Stays 0 until on_head runs, and is_success rejects 0; a piece handled before the head would
  // therefore be taken for error text.
  long status = 0;
  std::string failed_body;
  ProviderSseReader reader([&deps](const std::string& delta) { emit(deps, "chat_stream_chunk", delta); });
  managed_api::HeadHandler on_head = [&](const managed_api::HttpHead& head) { status = head.status; };
  managed_api::PieceHandler on_piece = [&](std::string_view piece) {
    if (is_success(status)) return reader.feed(piece);
    // The error text is read from the start of the body; the rest is not kept.
    failed_body.append(piece.substr(0, std::min(piece.size(), ProviderSseReader::MAX_LINE - failed_body.size())));
    // Stops the transfer as soon as the limit is reached. With 5 bytes of room and a piece of 9, 5
    // are kept and the result is false. The size never passes MAX_LINE, so the subtraction above
    // cannot wrap.
    return failed_body.size() < ProviderSseReader::MAX_LINE;
  };

  HttpClient client;
  managed_api::Transfer transfer;
  try {
    transfer = client.perform(request, on_head, on_piece, cancel);
  } catch (const HttpError& e) {
    const std::string description = failure_description(e);
    // The rules get the address as a text of its own beside the description, in both cases without
    // query or fragment.
    std::vector<std::string> raw{description};
    if (auto url = managed_api::parsed_display_url(config.url)) raw.push_back(shown_url(*url));
    fail(raw, description);
  }

  if (!is_success(status)) {
    // A body cut at its size limit reads as one that broke off.
    HttpResponse response{transfer.head, std::move(failed_body), transfer.body_complete && !transfer.stopped};
    std::string body = body_text(response).value_or(std::string(managed_api::UNKNOWN_SERVER_ERROR));
    std::string status_line = managed_api::status_text(status);
    // Gives the rules several texts to match. A 503 reply with the body {"error":"busy"} yields
    // the whole body, the status text and "busy".
    std::vector<std::string> raw{body, status_line};
    try {
      json::Value v = json::parse(body);
      if (v.is_object()) {
        // Both keys are collected when both hold strings, unlike server_error_text, which stops at
        // the first.
        for (const char* key : {"error", "message"}) {
          const json::Value* m = json::find_member(v, key);
          if (m && m->is_string()) raw.push_back(m->get<std::string>());
        }
      }
    } catch (const json::Error&) {
      // Only the body and the status stand for it.
    }
    fail(raw, status_line + ": " + body);
  }
  // Reading stops early only at a line past the reader's limit.
  if (!transfer.body_complete || transfer.stopped) fail({decode_failure_text()}, decode_failure_text());

  // An unfinished last line is dropped.
  emit(deps, "chat_stream_complete", reader.full_text());
  // An answer without text starts no activity record. The usage passed on is empty when no event
  // carried one.
  if (reader.content_seen() && !reader.full_text().empty()) {
    start_user_activity(deps, config.model, deps.app_version, reader.usage());
  }
  return reader.full_text();
}

}  // namespace halvore::provider

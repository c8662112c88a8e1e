/*
 * Turns base64 audio into a transcript by uploading it to the endpoint the service configures.
 * Preparation comes first: stored selection, fresh configuration, decoded audio; an exception
 * there goes straight to the caller. Then the primary endpoint is tried and, if that attempt
 * fails, the fallback. When both fail, the details go to the log and a background error report,
 * while the caller gets one fixed text.
 */
#include "provider/transcribe.hpp"

#include <stdexcept>

#include "app_log/log.hpp"
#include "lib/dispatcher.hpp"
#include "lib/text.hpp"
#include "managed_api/service_frame.hpp"
#include "provider/http.hpp"
#include "provider/reports.hpp"

namespace halvore::provider {

namespace {

// Marks the failure of a single upload. transcribe_audio catches just this type to move on to the
// fallback, so other exceptions are not mistaken for a failed attempt.
class AttemptFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text that is not valid UTF-8 comes back unchanged, because trimming is applied to valid text
// only.
std::string trimmed(const std::string& s) {
  return std::string(text::is_valid_utf8(s) ? text::trim_white_space(s) : std::string_view(s));
}

// The transcript of a 2xx body: the first string among `text`,
// `transcription`, `result`; else the whole value as compact JSON; a body
// that is not JSON is the transcript as it came.
std::string transcript_of(const std::string& body) {
  json::Value v;
  try {
    v = json::parse(body);
  } catch (const json::Error&) {
    return body;
  }
  if (v.is_object()) {
    for (const char* key : {"text", "transcription", "result"}) {
      const json::Value* m = json::find_member(v, key);
      // A member of another type is passed over, but an empty string is accepted: {"text": 5,
      // "result": "hi"} gives "hi", and {"text": "", "result": "hi"} gives "".
      if (m && m->is_string()) return m->get<std::string>();
    }
  }
  return json::dump(json::to_generic(v));
}

}  // namespace

std::string perform_user_audio_transcription(managed_api::HttpClient& client, const std::string& url,
                                             const std::string& token, const std::string& model,
                                             const std::string& audio,
                                             const std::optional<std::vector<UserAudioHeader>>& headers) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  // The last two values are the file name and content type; plain text parts leave them empty.
  request.form.push_back({"file", audio, "audio.wav", "audio/wav"});
  request.form.push_back({"model", model, "", ""});
  if (headers) {
    // Despite their name these entries become form parts, not HTTP headers. The key is trimmed,
    // the value goes out unchanged.
    for (const auto& entry : *headers) {
      std::string key = trimmed(entry.key);
      if (key.empty()) continue;
      request.form.push_back({std::move(key), entry.value, "", ""});
    }
  }

  HttpResponse response;
  try {
    response = client.fetch(request);
  } catch (const HttpError& e) {
    throw AttemptFailed("Transcription request failed to send: " + failure_description(e));
  }
  std::optional<std::string> body = body_text(response);
  // The status is judged before the missing body, so an error reply with an unreadable body still
  // reports its status, with a placeholder for the text.
  if (!is_success(response.head.status)) {
    throw AttemptFailed("Transcription request returned " + managed_api::status_text(response.head.status) +
                        " with body: " + body.value_or("Unable to read transcription error response"));
  }
  if (!body) throw AttemptFailed("Failed to read transcription response: " + decode_failure_text());
  // Tests the raw body: one of white space alone fails the attempt and leads to the fallback,
  // while {"text": ""} passes and yields an empty transcript.
  if (trimmed(*body).empty()) throw AttemptFailed("Transcription response was empty");
  return transcript_of(*body);
}

json::Value transcribe_audio(const ProviderDeps& deps, const std::string& audio_base64) {
  std::optional<Model> selected = read_selected_model(deps.data_dir);
  std::optional<std::string> selected_provider = selected ? std::optional(selected->provider) : std::nullopt;
  std::optional<std::string> selected_model = selected ? std::optional(selected->model) : std::nullopt;
  ApiResponseConfig config = fetch_api_response_config(deps, selected_provider, selected_model);
  if (!config.user_audio) throw CommandError(std::string(NOT_CONFIGURED_TEXT));
  // A reference into `config`, which lives until the function returns and so covers both attempts.
  const UserAudioConfig& audio_config = *config.user_audio;
  // Decoded once, ahead of the uploads, so both attempts send the same bytes.
  const std::string audio = managed_api::decode_audio_base64(audio_base64);

  auto success = [](std::string transcript) {
    json::Value out = json::Value::object();
    out["success"] = true;
    out["transcription"] = std::move(transcript);
    out["error"] = nullptr;
    return out;
  };

  HttpClient client;
  std::string primary_error;
  try {
    return success(perform_user_audio_transcription(client, audio_config.url, audio_config.user_token,
                                                    audio_config.model, audio, audio_config.headers));
  } catch (const AttemptFailed& e) {
    primary_error = e.what();
  }
  // Stays as the reported reason when no second attempt is made.
  std::string fallback_error = "fallback not configured";
  // A fallback needs its own URL and token; the primary token is not reused. The model may be
  // missing, in which case the primary's is sent.
  if (audio_config.fallback_url && audio_config.fallback_user_token) {
    try {
      return success(perform_user_audio_transcription(
          client, *audio_config.fallback_url, *audio_config.fallback_user_token,
          audio_config.fallback_model.value_or(audio_config.model), audio, audio_config.headers));
    } catch (const AttemptFailed& e) {
      fallback_error = e.what();
    }
  }

  app_log::warn(API_LOG_TARGET, "Audio transcription failed for all configured endpoints primary_error=" +
                                    primary_error + " fallback_error=" + fallback_error);
  // Runs in the background, so the caller's error does not wait for the report. It names the
  // user's selected model and provider, not the transcription model.
  start_report_api_error(deps, "Primary: " + primary_error + " | Fallback: " + fallback_error, "/api/transcribe",
                         selected_model, selected_provider);
  throw CommandError(std::string(TRANSCRIPTION_FAILED_TEXT));
}

}  // namespace halvore::provider

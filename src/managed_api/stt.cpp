// Transcription through the service: one clip uploaded as a multipart form,
// and the warm-up of the service's speech-to-text engine.

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "managed_api/service_commands.hpp"

namespace halvore::managed_api {

namespace {

constexpr std::string_view STT_SEND_PREFIX = "Failed to make STT request: ";
constexpr std::string_view STT_PARSE_PREFIX = "Failed to parse STT response: ";

// Text parts go only when they hold more than white space, and then as given.
void add_text_part(std::vector<FormPart>& form, const char* name, const std::optional<std::string>& value) {
  // No value, "" and "  " all send no part, while " en " is sent with its blanks. The file name
  // and content type stay empty, which sets a text part apart from the audio part.
  if (value && !text::trim_white_space(*value).empty()) form.push_back({name, *value, {}, {}});
}

HttpRequest transcribe_request(const ServiceSettings& settings, std::string wav, const SttOptions& options,
                               bool partial) {
  // The partial flag travels in the query, so the form has the same layout for both kinds of
  // transcription.
  std::string url = service_url(settings, partial ? "/v1/stt/transcribe?partial=true" : "/v1/stt/transcribe");
  HttpRequest request = authed_request("POST", std::move(url), settings);
  // Whatever the bytes are, the service is told it gets a WAV file.
  request.form.push_back({"file", std::move(wav), "audio.wav", "audio/wav"});
  add_text_part(request.form, "language", options.language);
  add_text_part(request.form, "prompt", options.prompt);
  add_text_part(request.form, "stt_mode", options.stt_mode);
  return request;
}

// Blocking: sends the upload and reads the transcript.
std::string run_transcription(const HttpRequest& request, const Timing& timing, const CancelToken* cancel) {
  // Sending must succeed before parsing starts, so a failing status is reported with the service's
  // message and not as a parse failure.
  HttpResponse response = send_service_request(request, STT_SEND_PREFIX, timing, cancel);
  json::Value body = parse_service_body(response, STT_PARSE_PREFIX);
  try {
    // Valid JSON of the wrong shape, such as {"ok":1}, fails here. It is given the same text as a
    // body that is not JSON, so callers see one kind of parse failure.
    return json::read<SttResponse>(body).text;
  } catch (const json::Error&) {
    throw CommandError(std::string(STT_PARSE_PREFIX) + HttpError(HttpFailure::Decode, "").what());
  }
}

}  // namespace

asio::awaitable<json::Value> stt_transcribe_via_backend(ServiceDeps deps, std::string audio_base64, SttOptions options,
                                                        bool partial) {
  // A clip that does not decode sends nothing at all.
  std::string wav = decode_audio_base64(audio_base64);
  ServiceSettings settings = resolve_service_settings(deps);
  // The size has to be taken before `wav` is moved into the request on the next step. It counts
  // the decoded bytes, not the longer base64 text.
  Timing timing{partial ? "partial_stt" : "final_stt", {{"audio_bytes", std::to_string(wav.size())}}};
  HttpRequest request = transcribe_request(settings, std::move(wav), options, partial);
  std::shared_ptr<CancelToken> cancel = co_await task_cancel_token();

  // The job borrows `request` and `timing` from the coroutine's frame, so that frame has to stay
  // alive until the job is done. The token is captured by value and keeps itself alive.
  auto job = [&request, &timing, cancel] { return run_transcription(request, timing, cancel.get()); };
  std::string text = co_await deps.runtime->blocking(std::move(job));
  json::Value out = json::Value::object();
  // Reached only after a transcript was read. Failures leave as exceptions, so this function never
  // builds an object with `success` false.
  out["success"] = true;
  out["transcription"] = std::move(text);
  out["error"] = nullptr;
  co_return out;
}

asio::awaitable<std::string> stt_transcribe_bytes(ServiceDeps deps, std::string wav, SttOptions options,
                                                  TimingFields extras, std::shared_ptr<CancelToken> cancel) {
  ServiceSettings settings = resolve_service_settings(deps);
  Timing timing{"stt_post", {{"audio_bytes", std::to_string(wav.size())}}};
  timing.extras.insert(timing.extras.end(), extras.begin(), extras.end());
  // Always the final form of the request, without the partial query. As above, the size was noted
  // before this move empties `wav`.
  HttpRequest request = transcribe_request(settings, std::move(wav), options, false);

  // Either the caller's token or the task's cancellation ends the transfer.
  std::shared_ptr<CancelToken> token = co_await task_cancel_token(std::move(cancel));
  auto job1 = [&request, &timing, token] { return run_transcription(request, timing, token.get()); };
  co_return co_await deps.runtime->blocking(std::move(job1));
}

// The result is the service's own `warmed` value, so false is a normal answer; a failed request or
// unreadable reply throws instead. The POST carries no form, only the usual headers.
asio::awaitable<bool> stt_warm_via_backend(ServiceDeps deps) {
  ServiceSettings settings = resolve_service_settings(deps);
  HttpRequest request = authed_request("POST", service_url(settings, "/v1/stt/warm"), settings);
  std::shared_ptr<CancelToken> cancel = co_await task_cancel_token();
  auto job2 = [&request, cancel] {
    constexpr std::string_view parse_prefix = "Failed to parse STT warm response: ";
    HttpResponse response =
        send_service_request(request, "Failed to make STT warm request: ", Timing{"stt_warm", {}}, cancel.get());
    json::Value body = parse_service_body(response, parse_prefix);
    try {
      // A reply lacking a usable `warmed` is reworded below with the warm-up's own prefix, which
      // keeps it apart from a transcription failure.
      return json::read<WarmResponse>(body).warmed;
    } catch (const json::Error&) {
      throw CommandError(std::string(parse_prefix) + HttpError(HttpFailure::Decode, "").what());
    }
  };
  co_return co_await deps.runtime->blocking(std::move(job2));
}

}  // namespace halvore::managed_api

// Transcription through the outside endpoint that the response configuration
// names, with its fallback endpoint when the first attempt fails.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "managed_api/http_client.hpp"
#include "provider/deps.hpp"
#include "provider/response_config.hpp"

namespace halvore::provider {

struct TranscribeAudioArgs {
  std::string audio_base64;

  static constexpr std::string_view record_name = "TranscribeAudioArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("audioBase64", &TranscribeAudioArgs::audio_base64)};
  }
};

inline constexpr std::string_view NOT_CONFIGURED_TEXT =
    "Audio transcription is not configured for this workspace. Please contact support.";
inline constexpr std::string_view TRANSCRIPTION_FAILED_TEXT = "Transcription failed. Please try again.";

// One upload: POST `url` with `Authorization: Bearer {token}` and a form of
// `file` (audio.wav, audio/wav), `model`, then one text part per extra entry
// (key trimmed, blank keys skipped). Returns the transcript; throws
// std::runtime_error with the attempt's failure text.
std::string perform_user_audio_transcription(managed_api::HttpClient& client, const std::string& url,
                                             const std::string& token, const std::string& model,
                                             const std::string& audio,
                                             const std::optional<std::vector<UserAudioHeader>>& headers);

// The whole command, blocking: the `AudioResponse` of the transcript, or
// CommandError with its text.
json::Value transcribe_audio(const ProviderDeps& deps, const std::string& audio_base64);

}  // namespace halvore::provider

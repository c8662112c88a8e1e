// The response configuration: what the service tells the back end, per
// request, about the provider to use (chat endpoint, bearer token, model,
// extra body entries, transcription endpoints) and the rules that turn raw
// provider failures into texts for the user. Fetched anew before every direct
// answer and transcription; never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json.hpp"
#include "provider/deps.hpp"

namespace halvore::provider {

struct ApiConfigError {
  std::string includes;
  std::string error;

  static constexpr std::string_view record_name = "ApiConfigError";
  static constexpr auto record_fields() {
    return std::tuple{json::field("includes", &ApiConfigError::includes), json::field("error", &ApiConfigError::error)};
  }
};

struct UserAudioHeader {
  std::string key;
  std::string value;

  static constexpr std::string_view record_name = "UserAudioHeader";
  static constexpr auto record_fields() {
    return std::tuple{json::field("key", &UserAudioHeader::key), json::field("value", &UserAudioHeader::value)};
  }
};

struct UserAudioConfig {
  std::string url;
  std::optional<std::string> fallback_url;
  std::string model;
  std::optional<std::string> fallback_model;
  std::string user_token;
  std::optional<std::string> fallback_user_token;
  std::optional<std::vector<UserAudioHeader>> headers;

  static constexpr std::string_view record_name = "UserAudioConfig";
  static constexpr auto record_fields() {
    return std::tuple{json::field("url", &UserAudioConfig::url),
                      json::field("fallback_url", &UserAudioConfig::fallback_url),
                      json::field("model", &UserAudioConfig::model),
                      json::field("fallback_model", &UserAudioConfig::fallback_model),
                      json::field("user_token", &UserAudioConfig::user_token),
                      json::field("fallback_user_token", &UserAudioConfig::fallback_user_token),
                      json::field("headers", &UserAudioConfig::headers)};
  }
};

struct ApiResponseConfig {
  std::string url;
  std::string user_token;
  std::string model;
  std::string body;  // a JSON text of extra chat-request entries
  std::optional<int64_t> customer_id;
  std::optional<std::string> customer_name;
  std::optional<std::string> customer_email;
  std::optional<UserAudioConfig> user_audio;
  std::optional<std::vector<ApiConfigError>> errors;

  static constexpr std::string_view record_name = "ApiResponseConfig";
  static constexpr auto record_fields() {
    return std::tuple{json::field("url", &ApiResponseConfig::url),
                      json::field("user_token", &ApiResponseConfig::user_token),
                      json::field("model", &ApiResponseConfig::model),
                      json::field("body", &ApiResponseConfig::body),
                      json::field("customer_id", &ApiResponseConfig::customer_id),
                      json::field("customer_name", &ApiResponseConfig::customer_name),
                      json::field("customer_email", &ApiResponseConfig::customer_email),
                      json::field("user_audio", &ApiResponseConfig::user_audio),
                      json::field("errors", &ApiResponseConfig::errors)};
  }
};

// GET {base}/api/response (the base as set, a trailing "/" kept) with
// `Content-Type`, `Authorization`, `machine_id`, then `provider` and `model`
// when given. Blocking; throws CommandError with "Machine ID unavailable",
// "Failed to fetch API config: {}", "Failed to parse API config response: {}"
// or "Server error ({}): {}".
ApiResponseConfig fetch_api_response_config(const ProviderDeps& deps, const std::optional<std::string>& provider,
                                            const std::optional<std::string>& model);

inline constexpr std::string_view DEFAULT_ERROR_MESSAGE =
    "Something went wrong. Please try switching to a different model or contact support.";

// The text the user sees for a failed provider request: the first rule whose
// non-empty `includes` occurs in a raw text (raw texts first, then rules, in
// order), else the first rule whose `includes` is blank, else the first rule,
// else DEFAULT_ERROR_MESSAGE. Comparison is byte for byte.
std::string map_api_error_message(const std::vector<ApiConfigError>& rules, const std::vector<std::string>& raw_texts);

}  // namespace halvore::provider

/*
 * Asks the service which provider settings apply to a request, and picks the user's text for a
 * failed one. The fetch turns its send, status and parse failures into CommandError, so callers
 * get either a full configuration or a message. The mapping is a pure function over rules and raw
 * texts, and it returns a text even when the rule list is empty.
 */
#include "provider/response_config.hpp"

#include "lib/dispatcher.hpp"
#include "lib/text.hpp"
#include "provider/http.hpp"

namespace halvore::provider {

ApiResponseConfig fetch_api_response_config(const ProviderDeps& deps, const std::optional<std::string>& provider,
                                            const std::optional<std::string>& model) {
  ServiceEndpoint service = service_endpoint(deps);
  std::optional<std::string> id = machine_id(deps);
  // Only an absent identifier stops the fetch; an empty one is sent as it is.
  if (!id) throw CommandError("Machine ID unavailable");

  HttpRequest request;
  request.method = "GET";
  request.url = service.base_url + "/api/response";
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Authorization", "Bearer " + service.access_token);
  request.headers.emplace_back("machine_id", *id);
  if (provider) request.headers.emplace_back("provider", *provider);
  if (model) request.headers.emplace_back("model", *model);

  HttpClient client;
  HttpResponse response;
  try {
    response = client.fetch(request);
  } catch (const HttpError& e) {
    throw CommandError("Failed to fetch API config: " + cut_at_url(e.what()));
  }
  // The status is checked before decoding, so a refusal is told in the server's own error terms
  // and not as a parse failure.
  if (!is_success(response.head.status)) throw CommandError(server_error_text(response, "error", "message"));
  return decode_body<ApiResponseConfig>(response, "Failed to parse API config response: ");
}

std::string map_api_error_message(const std::vector<ApiConfigError>& rules, const std::vector<std::string>& raw_texts) {
  // Raw texts take precedence over rule order: with rules "quota", "timeout" and raw texts
  // "timeout", "quota", the "timeout" rule wins.
  for (const auto& raw : raw_texts) {
    for (const auto& rule : rules) {
      // Searching for an empty string succeeds at position 0 of any text, so without the first
      // test a catch-all rule would hide every rule after it.
      if (!rule.includes.empty() && raw.find(rule.includes) != std::string::npos) return rule.error;
    }
  }
  // Reached only when no raw text matched; a blank rule now serves as the list's own default,
  // wherever it stands in the list.
  for (const auto& rule : rules) {
    // A text that is not valid UTF-8 has no Unicode white space to trim.
    std::string_view trimmed =
        text::is_valid_utf8(rule.includes) ? text::trim_white_space(rule.includes) : std::string_view(rule.includes);
    if (trimmed.empty()) return rule.error;
  }
  if (!rules.empty()) return rules.front().error;
  return std::string(DEFAULT_ERROR_MESSAGE);
}

}  // namespace halvore::provider

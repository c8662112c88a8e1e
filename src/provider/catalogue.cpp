/*
 * Asks the service for models, prompts, activity and a generated system prompt. Each public
 * function reads the endpoint first, builds a request, passes it to send and decodes the reply.
 * Transport failures, statuses outside 2xx and unreadable bodies all end as CommandError. The same
 * Texts constant goes to both the sending and the decoding step, so that one request keeps one
 * wording.
 */
#include "provider/catalogue.hpp"

#include "lib/dispatcher.hpp"
#include "provider/http.hpp"

namespace halvore::provider {

namespace {

// The wording and error-key order of one request; the views refer to string literals. For a body
// {"error":"a","message":"b"} the message is "a" under MODELS but "b" under ACTIVITY, whose keys
// are in the opposite order.
struct Texts {
  std::string_view send;   // "... {}" with the cut failure description
  std::string_view parse;  // "... {}" with the decode failure description
  std::string_view first_key;
  std::string_view second_key;
};

constexpr Texts MODELS{"Failed to make models request: ", "Failed to parse models response: ", "error", "message"};
constexpr Texts PROMPTS{"Failed to make prompts request: ", "Failed to parse prompts response: ", "error", "message"};
constexpr Texts ACTIVITY{"Failed to request activity: ", "Failed to parse activity response: ", "message", "error"};
constexpr Texts SYSTEM_PROMPT{
    "Failed to make system prompt request: ", "Failed to parse system prompt response: ", "error", "message"};

// Sends through a new client; returns a 2xx reply, throws the texts otherwise.
HttpResponse send(const HttpRequest& request, const Texts& texts) {
  HttpClient client;
  HttpResponse response;
  try {
    response = client.fetch(request);
  } catch (const HttpError& e) {
    // Only HttpError is reworded here; another exception type passes through unchanged.
    throw CommandError(std::string(texts.send) + cut_at_url(e.what()));
  }
  if (!is_success(response.head.status)) {
    throw CommandError(server_error_text(response, texts.first_key, texts.second_key));
  }
  return response;
}

HttpRequest request(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

}  // namespace

std::vector<Model> fetch_models(const ProviderDeps& deps) {
  ServiceEndpoint service = service_endpoint(deps);
  // An identifier that cannot be read becomes an empty header value, so the models request still
  // goes out. get_activity and create_system_prompt throw instead.
  std::string id = machine_id(deps).value_or(std::string());
  HttpRequest r = request("POST", service.base_url + "/api/models");
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Authorization", "Bearer " + service.access_token);
  r.headers.emplace_back("machine_id", id);
  r.headers.emplace_back("app_version", deps.app_version);
  return decode_body<ModelsResponse>(send(r, MODELS), MODELS.parse).models;
}

HalvorePromptsResponse fetch_prompts(const ProviderDeps& deps) {
  ServiceEndpoint service = service_endpoint(deps);
  HttpRequest r = request("POST", service.base_url + "/api/prompts");
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Authorization", "Bearer " + service.access_token);
  return decode_body<HalvorePromptsResponse>(send(r, PROMPTS), PROMPTS.parse);
}

json::Value get_activity(const ProviderDeps& deps) {
  ServiceEndpoint service = service_endpoint(deps);
  std::optional<std::string> id = machine_id(deps);
  // Checked before the request is built, so nothing is sent without an identifier. An empty one
  // counts as missing here.
  if (!id || id->empty()) throw CommandError("Machine identifier unavailable");
  // The base's trailing slashes go first, so that "h//" gives "h/api/activity" and not a path with
  // empty segments.
  HttpRequest r = request("GET", without_trailing_slashes(service.base_url) + "/api/activity");
  r.headers.emplace_back("Authorization", "Bearer " + service.access_token);
  r.headers.emplace_back("machine_id", *id);
  r.headers.emplace_back("app_version", deps.app_version);
  // The reply is not read as a record: any valid JSON is accepted, and no field is required here.
  return json::to_generic(parse_body(send(r, ACTIVITY), ACTIVITY.parse));
}

SystemPromptResponse create_system_prompt(const ProviderDeps& deps, const std::string& user_prompt) {
  ServiceEndpoint service = service_endpoint(deps);
  std::optional<std::string> id = machine_id(deps);
  if (!id) throw CommandError("Machine ID unavailable");
  HttpRequest r = request("POST", service.base_url + "/api/prompt");
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Authorization", "Bearer " + service.access_token);
  r.headers.emplace_back("machine_id", *id);
  r.headers.emplace_back("app_version", deps.app_version);
  // The JSON writer escapes quotes and line breaks in the user's text, which joining strings by
  // hand would not do.
  r.body = json::dump(json::Value::object({{"user_prompt", user_prompt}}));
  return decode_body<SystemPromptResponse>(send(r, SYSTEM_PROMPT), SYSTEM_PROMPT.parse);
}

}  // namespace halvore::provider

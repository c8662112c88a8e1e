// Interview preparation: each command posts its request record to one
// endpoint of the service and reads the answer into its response record.

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "managed_api/service_commands.hpp"

namespace halvore::managed_api {

namespace {

// Wording for the two ways a call can fail: in sending, or in reading the answer. The views own
// nothing, so they must point at text that outlives the job, as literals do.
struct PrepTexts {
  std::string_view send_prefix;
  std::string_view parse_prefix;
};

constexpr PrepTexts PREP_TEXTS{"Prep request failed: ", "Failed to parse prep response: "};
constexpr PrepTexts RESEARCH_TEXTS{"Failed to make prep research request: ",
                                   "Failed to parse prep research response: "};

// Shared path of the four commands below. The caller names Response, while Request is deduced from
// the record. The record is held by reference, so the caller must keep it alive while awaiting;
// the wrappers do so by holding it as their own parameter.
template <class Response, class Request>
asio::awaitable<Response> prep_post_json(ServiceDeps deps, std::string_view path, const Request& record,
                                         PrepTexts texts) {
  ServiceSettings settings = resolve_service_settings(deps);
  HttpRequest request = authed_request("POST", service_url(settings, path), settings);
  request.headers.emplace_back("Content-Type", "application/json");
  // The record is turned into text here, before the first suspension, so the job never touches it.
  request.body = json::dump(json::write(record));

  std::shared_ptr<CancelToken> cancel = co_await task_cancel_token();
  // The request is borrowed from this frame, which must outlast the job; the token and the texts
  // are captured by value.
  auto job = [&request, cancel, texts] {
    HttpResponse response = send_service_request(request, texts.send_prefix, {}, cancel.get());
    json::Value body = parse_service_body(response, texts.parse_prefix);
    try {
      return json::read<Response>(body);
    } catch (const json::Error&) {
      // The reader's detail stays inside: the front end gets one fixed text.
      throw CommandError(std::string(texts.parse_prefix) + HttpError(HttpFailure::Decode, "").what());
    }
  };
  co_return co_await deps.runtime->blocking(std::move(job));
}

}  // namespace

// Must co_await the helper rather than return its awaitable: returning it would end the life of
// `request` before the helper reads it.
asio::awaitable<PrepChatResponse> prep_chat_via_backend(ServiceDeps deps, PrepChatRequest request) {
  co_return co_await prep_post_json<PrepChatResponse>(std::move(deps), "/v1/prep/chat", request, PREP_TEXTS);
}

asio::awaitable<PrepRefineResponse> prep_refine_via_backend(ServiceDeps deps, PrepRefineRequest request) {
  co_return co_await prep_post_json<PrepRefineResponse>(std::move(deps), "/v1/prep/refine", request, PREP_TEXTS);
}

asio::awaitable<PrepFetchJdResponse> prep_fetch_jd_via_backend(ServiceDeps deps, PrepFetchJdRequest request) {
  co_return co_await prep_post_json<PrepFetchJdResponse>(std::move(deps), "/v1/prep/fetch-jd", request, PREP_TEXTS);
}

// The one command with its own wording; an unreadable answer gives "Failed to parse prep research
// response: error decoding response body".
asio::awaitable<PrepResearchResponse> prep_research_via_backend(ServiceDeps deps, PrepResearchRequest request) {
  co_return co_await prep_post_json<PrepResearchResponse>(std::move(deps), "/v1/prep/research", request,
                                                          RESEARCH_TEXTS);
}

}  // namespace halvore::managed_api

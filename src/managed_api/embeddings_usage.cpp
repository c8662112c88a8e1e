// Embeddings and the user's usage figures, read from the service.

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "managed_api/service_commands.hpp"

namespace halvore::managed_api {

namespace {
constexpr std::string_view DEFAULT_EMBEDDING_MODEL = "text-embedding-3-small";
}

// Takes its arguments by value: an asio awaitable starts only when awaited, so references to a
// caller's temporaries could be gone by then.
asio::awaitable<std::vector<std::vector<double>>> embeddings_via_backend(ServiceDeps deps,
                                                                         std::vector<std::string> texts,
                                                                         std::optional<std::string> model) {
  // Nothing to embed: no settings, no request, also while the service is down.
  if (texts.empty()) co_return std::vector<std::vector<double>>{};
  ServiceSettings settings = resolve_service_settings(deps);
  HttpRequest request = authed_request("POST", service_url(settings, "/v1/embeddings"), settings);
  request.headers.emplace_back("Content-Type", "application/json");
  json::Value body = json::Value::object();
  body["input"] = texts;
  // Only a missing model takes the default; an empty name that is present is sent as it stands.
  body["model"] = model ? *model : std::string(DEFAULT_EMBEDDING_MODEL);
  request.body = json::dump(body);

  // Fetched before the job is built, because the job is a plain lambda and cannot co_await.
  std::shared_ptr<CancelToken> cancel = co_await task_cancel_token();
  // The job borrows the request from this coroutine's frame, so the frame must stay alive until
  // the job has finished; the token is shared and needs no such care.
  auto job = [&request, cancel] {
    constexpr std::string_view parse_prefix = "Failed to parse embeddings response: ";
    HttpResponse response = send_service_request(request, "Failed to make embeddings request: ", {}, cancel.get());
    json::Value answer = parse_service_body(response, parse_prefix);
    EmbeddingsResponse parsed;
    try {
      parsed = json::read<EmbeddingsResponse>(answer);
    } catch (const json::Error&) {
      // The reader's own message is dropped; the text becomes "Failed to parse embeddings
      // response: error decoding response body".
      throw CommandError(std::string(parse_prefix) + HttpError(HttpFailure::Decode, "").what());
    }
    // In the service's order; not re-sorted by any index key nor counted.
    std::vector<std::vector<double>> vectors;
    vectors.reserve(parsed.data.size());
    for (auto& item : parsed.data) vectors.push_back(std::move(item.embedding));
    return vectors;
  };
  co_return co_await deps.runtime->blocking(std::move(job));
}

// Follows the same steps as the embeddings call, but reads the answer into no record, so no field
// of it is checked here.
asio::awaitable<json::Value> fetch_usage(ServiceDeps deps) {
  ServiceSettings settings = resolve_service_settings(deps);
  HttpRequest request = authed_request("GET", service_url(settings, "/v1/usage"), settings);
  std::shared_ptr<CancelToken> cancel = co_await task_cancel_token();
  // Borrows the request as well: keep the co_await in this function, so that the request outlives
  // the job.
  auto job1 = [&request, cancel] {
    HttpResponse response = send_service_request(request, "Failed to make usage request: ", {}, cancel.get());
    return json::to_generic(parse_service_body(response, "Failed to parse usage response: "));
  };
  co_return co_await deps.runtime->blocking(std::move(job1));
}

}  // namespace halvore::managed_api

/*
 * Turns a batch of texts into embedding vectors with one HTTP POST to the provider.
 * create_openai_embeddings runs as a coroutine: it checks the batch, the key and the address in
 * that order, builds the JSON body, and hands the transfer to the runtime's blocking runner.
 * There, send does the exchange and turns transport, status and parse failures into CommandError,
 * each with its own wording, while a cancellation passes through unchanged. The calls share no
 * state.
 */
#include "rag/provider_embeddings.hpp"

#include <memory>
#include <utility>

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "lib/text.hpp"
#include "managed_api/http_client.hpp"
#include "managed_api/service_frame.hpp"

#ifndef HALVORE_DEFAULT_EMBEDDINGS_PROVIDER_URL
#define HALVORE_DEFAULT_EMBEDDINGS_PROVIDER_URL ""
#endif

namespace halvore::rag {

namespace {

using managed_api::HttpClient;
using managed_api::HttpError;
using managed_api::HttpFailure;
using managed_api::HttpRequest;
using managed_api::HttpResponse;

constexpr std::string_view SEND_PREFIX = "Embedding request failed: ";
constexpr std::string_view PARSE_PREFIX = "Failed to parse embeddings response: ";

// The user's key goes in clear inside the request, so it only ever travels
// over TLS; plain HTTP is accepted for this machine's own loopback address
// alone (a local stand-in or proxy).
bool allowed_endpoint(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (rest.starts_with(host)) {
      rest.remove_prefix(host.size());
      return rest.empty() || rest.front() == ':' || rest.front() == '/';
    }
  }
  return false;
}

std::vector<std::vector<double>> send(const HttpRequest& request, const managed_api::CancelToken* cancel) {
  HttpResponse response;
  try {
    response = HttpClient::create()->fetch(request, {}, cancel);
  } catch (const HttpError& e) {
    throw CommandError(std::string(SEND_PREFIX) + e.what());
  } catch (const managed_api::TransferCancelled&) {
    // Stands before the general handler, so that a cancelled call leaves as a cancellation and not
    // as a failed request.
    throw;
  } catch (const std::exception& e) {
    // The client could not be set up.
    throw CommandError(std::string(SEND_PREFIX) + e.what());
  }

  const long status = response.head.status;
  // The status is judged before the body's completeness: a 401 whose body broke off is still
  // reported as a 401, with "<empty body>" in place of the message. A redirect that arrives here
  // counts as an error too.
  if (status < 200 || status > 299) {
    // The provider's own message (a wrong key, an unknown model) reaches the
    // user whole.
    const std::string body = response.body_complete ? text::utf8_lossy(response.body) : "<empty body>";
    throw CommandError("OpenAI embeddings error " + managed_api::status_text(status) + ": " + body);
  }

  // Built only for its text and never thrown; both parse failures below share this wording.
  const std::string decode = HttpError(HttpFailure::Decode, "").what();
  if (!response.body_complete) throw CommandError(std::string(PARSE_PREFIX) + decode);
  OpenAiEmbeddingsResponse parsed;
  try {
    parsed = json::read<OpenAiEmbeddingsResponse>(json::parse(response.body));
  } catch (const json::Error& e) {
    throw CommandError(std::string(PARSE_PREFIX) + decode + ": " + e.what());
  }
  std::vector<std::vector<double>> vectors;
  vectors.reserve(parsed.data.size());
  for (auto& item : parsed.data) vectors.push_back(std::move(item.embedding));
  return vectors;
}

}  // namespace

std::string provider_embeddings_url(const env::Environment& environment) {
  std::string base =
      environment.non_empty_or("HALVORE_EMBEDDINGS_PROVIDER_URL", HALVORE_DEFAULT_EMBEDDINGS_PROVIDER_URL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/embeddings";
}

asio::awaitable<std::vector<std::vector<double>>> create_openai_embeddings(Runtime& runtime,
                                                                           CreateEmbeddingsRequest request,
                                                                           std::string url) {
  if (request.texts.empty()) co_return std::vector<std::vector<double>>{};
  const std::string key(text::trim_white_space(request.api_key));
  // A key of nothing but white space is empty after trimming and counts as missing.
  if (key.empty()) throw CommandError(std::string(API_KEY_REQUIRED_TEXT));
  if (!allowed_endpoint(url)) {
    throw CommandError(std::string(SEND_PREFIX) +
                       HttpError(HttpFailure::Builder, managed_api::display_url(url)).what());
  }

  HttpRequest http;
  http.method = "POST";
  http.url = std::move(url);
  // A key that a header value cannot carry (a line break inside it) makes
  // the client refuse the request before anything is sent.
  http.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  json::Value body = json::Value::object();
  body["input"] = std::move(request.texts);
  body["model"] = std::move(request.model);
  http.body = json::dump(body);

  // Fetched here because it needs co_await, which the plain job below cannot use.
  std::shared_ptr<managed_api::CancelToken> cancel = co_await managed_api::task_cancel_token();
  // The job borrows the request from this coroutine's frame, so the frame must outlive it; the
  // token is captured by value, which gives the job its own share of it.
  auto job = [&http, cancel] { return send(http, cancel.get()); };
  co_return co_await runtime.blocking(std::move(job));
}

}  // namespace halvore::rag

// Embeddings from an AI provider's embeddings endpoint with the user's own
// key, sent straight from here: none of the program's own headers or
// credentials, and a client of its own for every call (nothing pooled with
// the service client, no time-out, no retry).
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/environment.hpp"
#include "lib/json.hpp"

namespace halvore {
class Runtime;
}

namespace halvore::rag {

struct CreateEmbeddingsRequest {
  std::string api_key;  // white space around it is ignored
  std::string model;    // sent as given
  std::vector<std::string> texts;

  static constexpr std::string_view record_name = "CreateEmbeddingsRequest";
  static constexpr auto record_fields() {
    return std::tuple{json::field("api_key", &CreateEmbeddingsRequest::api_key),
                      json::field("model", &CreateEmbeddingsRequest::model),
                      json::field("texts", &CreateEmbeddingsRequest::texts)};
  }
};

// The provider's reply as read; other members are skipped.
struct OpenAiEmbeddingItem {
  std::vector<double> embedding;

  static constexpr std::string_view record_name = "OpenAiEmbeddingItem";
  static constexpr auto record_fields() {
    return std::tuple{json::field("embedding", &OpenAiEmbeddingItem::embedding)};
  }
};

struct OpenAiEmbeddingsResponse {
  std::vector<OpenAiEmbeddingItem> data;

  static constexpr std::string_view record_name = "OpenAiEmbeddingsResponse";
  static constexpr auto record_fields() { return std::tuple{json::field("data", &OpenAiEmbeddingsResponse::data)}; }
};

inline constexpr std::string_view API_KEY_REQUIRED_TEXT = "OpenAI API key is required for embeddings";

// The embeddings endpoint: HALVORE_EMBEDDINGS_PROVIDER_URL (the provider's
// base address, such as "https://api.example.com"), else the build's default,
// followed by "/v1/embeddings".
std::string provider_embeddings_url(const env::Environment& environment);

// Sends all texts in one request to `url` and answers one vector per item of
// the reply, in the reply's order (neither counted against the texts nor
// sorted by any index). Nothing to embed: [] at once, without looking at the
// key. Throws CommandError with the command's texts:
//   "OpenAI API key is required for embeddings"
//   "Embedding request failed: {}"        (not sent, or no answer)
//   "OpenAI embeddings error {}: {}"      (status, whole body)
//   "Failed to parse embeddings response: {}"
asio::awaitable<std::vector<std::vector<double>>> create_openai_embeddings(Runtime& runtime,
                                                                           CreateEmbeddingsRequest request,
                                                                           std::string url);

}  // namespace halvore::rag

/*
 * Registers two commands: the similarity search, answered synchronously, and the provider
 * embeddings, run as a coroutine. Each handler receives its argument record already typed, calls
 * the function that does the work and converts the result to JSON. The embeddings handler keeps a
 * pointer to the runtime, so the runtime must outlive the table's use of it.
 */
#include "rag/vector_commands.hpp"

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "rag/provider_embeddings.hpp"
#include "rag/similarity.hpp"

namespace halvore::rag {

namespace {

struct CreateEmbeddingsArgs {
  CreateEmbeddingsRequest request;

  static constexpr std::string_view record_name = "CreateEmbeddingsArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("request", &CreateEmbeddingsArgs::request)}; }
};

}  // namespace

void register_vector_commands(CommandTable& table, Runtime& runtime) {
  table.add_sync<SearchSimilarArgs>("search_similar_embeddings",
                                    [](CallContext&, const SearchSimilarArgs& args) -> json::Value {
                                      return write_response(search_similar_embeddings(args.request));
                                    });

  table.add_async<CreateEmbeddingsArgs>(
      "create_openai_embeddings",
      [runtime = &runtime](CallContext, CreateEmbeddingsArgs args) -> asio::awaitable<json::Value> {
        // The endpoint setting is read anew for every call.
        std::string url = provider_embeddings_url(env::Environment::process());
        auto vectors = co_await create_openai_embeddings(*runtime, std::move(args.request), std::move(url));
        json::Value out = json::Value::array();
        // One inner array per vector, in the order of the reply.
        for (auto& v : vectors) out.push_back(json::Value(std::move(v)));
        co_return out;
      });
}

}  // namespace halvore::rag

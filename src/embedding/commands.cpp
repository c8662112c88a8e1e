/*
 * Ties the two command names to the coroutines that do their work. The handlers keep the runtime
 * and the embedder by reference, so both must outlive every call made through the table.
 */
#include "embedding/commands.hpp"

namespace halvore::embedding {

namespace {

// The outer argument object of `create_local_embeddings`, whose one field `request` holds the
// texts.
struct CreateLocalEmbeddingsArgs {
  LocalEmbeddingsRequest request;
  static constexpr std::string_view record_name = "CreateLocalEmbeddingsArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("request", &CreateLocalEmbeddingsArgs::request)};
  }
};

}  // namespace

void register_embedding_commands(CommandTable& table, Runtime& runtime, LocalEmbedder& embedder) {
  table.add_async("ensure_local_embedding_model",
                  [&runtime, &embedder](CallContext) { return ensure_local_embedding_model(runtime, embedder); });
  table.add_async<CreateLocalEmbeddingsArgs>(
      "create_local_embeddings", [&runtime, &embedder](CallContext, CreateLocalEmbeddingsArgs args) {
        return create_local_embeddings(runtime, embedder, std::move(args.request));
      });
}

}  // namespace halvore::embedding

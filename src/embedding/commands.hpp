// The commands of the local embedding model.
#pragma once

#include "embedding/local_embedder.hpp"
#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"

namespace halvore::embedding {

// `ensure_local_embedding_model` and `create_local_embeddings` {request}, both
// asynchronous, their work on the runtime's blocking pool.
void register_embedding_commands(CommandTable& table, Runtime& runtime, LocalEmbedder& embedder);

}  // namespace halvore::embedding

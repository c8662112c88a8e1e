// The knowledge base's vector commands: the similarity search and the
// provider embeddings with the user's own key.
#pragma once

namespace halvore {
class CommandTable;
class Runtime;
}  // namespace halvore

namespace halvore::rag {

void register_vector_commands(CommandTable& table, Runtime& runtime);

}  // namespace halvore::rag

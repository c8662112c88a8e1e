// The embedding model's cache directory, set once at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halvore::rag {

// Fixed name of the model cache under the application's cache directory.
inline constexpr const char* MODEL_CACHE_SUBDIR = "embedding-models";

void init_cache_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> cache_dir();

}  // namespace halvore::rag

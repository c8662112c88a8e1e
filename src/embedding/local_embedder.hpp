// The one local embedding model of the process and the work of the two model
// commands: `ensure_local_embedding_model` (make sure the model's files are
// present and the model loaded) and `create_local_embeddings` (one vector per
// text). The model is loaded at most once and shared; loads and embeddings
// run one at a time under one lock, which is held for a whole load, download
// included, and a whole embedding call.
//
// Failures are CommandError with the texts the front end knows:
//   "Failed to create embedding cache dir: {cause}"
//   "Local embedder lock failed: {cause}"
//   "Failed to load local embedding model: {cause}"
//   "Local embedding model is unavailable"
//   "Local embedding failed: {cause}"
//   "Embedding model download task failed: {cause}"   the blocking job itself failed
//   "Embedding task failed: {cause}"                  the blocking job itself failed
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "embedding/local_model.hpp"
#include "embedding/model_files.hpp"
#include "lib/json.hpp"
#include "lib/poison_mutex.hpp"
#include "lib/runtime.hpp"

namespace halvore::embedding {

// The argument `request` of `create_local_embeddings`: an object {texts} or
// an array holding the one list of texts.
struct LocalEmbeddingsRequest {
  std::vector<std::string> texts;
  static constexpr std::string_view record_name = "LocalEmbeddingsRequest";
  static constexpr auto record_fields() { return std::tuple{json::field("texts", &LocalEmbeddingsRequest::texts)}; }
};

// Where the model's files are kept: the directory stored at start-up, else
// the embedding sub-directory of the application's cache directory. Throws
// std::runtime_error when neither can be found.
std::filesystem::path resolve_cache_dir();

class LocalEmbedder {
 public:
  // `source` is asked at every load attempt; `cache_dir` likewise.
  LocalEmbedder(std::function<ModelSource()> source, std::function<std::filesystem::path()> cache_dir);

  // The program's instance: the configured model and resolve_cache_dir().
  static LocalEmbedder& shared();

  // Blocking; run them on the runtime's blocking pool.
  // ensure_local_embedding_model's work: the cache directory is created (again
  // if it was removed), then the model loaded if it is not yet.
  void ensure_model();
  // One vector per text, components widened to 64 bits; nothing is locked or
  // loaded for no texts.
  std::vector<std::vector<double>> embed_texts(const std::vector<std::string>& texts);
  // The start-up preparation: create the directory, store it as the cache
  // directory, load the model and embed one text, so that the first real
  // embedding pays for none of that.
  void prefetch(const std::filesystem::path& dir);

  // For tests: make the next holder of the model lock find it poisoned.
  void poison_for_test() { slot_.poison_for_test(); }

 private:
  using Slot = PoisonMutex<std::unique_ptr<LocalModel>>;
  // With the lock held: the load error text, or nothing once loaded.
  std::optional<std::string> load_into(std::unique_ptr<LocalModel>& model);

  std::function<ModelSource()> source_;
  std::function<std::filesystem::path()> cache_dir_;
  Slot slot_;
};

// The two commands as tasks: their work runs on the runtime's blocking pool.
asio::awaitable<json::Value> ensure_local_embedding_model(Runtime& runtime, LocalEmbedder& embedder);
asio::awaitable<json::Value> create_local_embeddings(Runtime& runtime, LocalEmbedder& embedder,
                                                     LocalEmbeddingsRequest request);

// Start-up: prepares the model in the background (on the blocking pool,
// nobody waits); a failure is one line on standard error.
void start_background_preparation(Runtime& runtime, LocalEmbedder& embedder, std::filesystem::path dir);

}  // namespace halvore::embedding

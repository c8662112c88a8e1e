/*
 * Loads the model on first need and runs it for the commands: a coroutine hands a job to the
 * runtime's blocking pool, and the job calls a LocalEmbedder method. The three working methods
 * share slot_: each locks it, calls load_into, and carries a load or embedding failure out of the
 * locked block as text, thrown as CommandError once the lock is released. A failed load leaves the
 * slot empty, so the next call tries again. Jobs hold the embedder by reference, so it must
 * outlive them.
 */
#include "embedding/local_embedder.hpp"

#include <stdexcept>
#include <system_error>

#include "lib/dispatcher.hpp"
#include "lib/paths.hpp"
#include "lib/stderr.hpp"
#include "rag/cache_dir.hpp"

namespace halvore::embedding {

namespace {

// The text a poisoned lock reports.
constexpr std::string_view POISONED = "poisoned lock: another task failed inside";

void create_cache_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // 0777 before the file-creation mask
  if (ec) throw CommandError("Failed to create embedding cache dir: " + ec.message());
}

asio::awaitable<void> background_preparation(Runtime& runtime, LocalEmbedder& embedder, std::filesystem::path dir) {
  // prefetch reports its failures as CommandError, which become one line here. Another kind of
  // exception leaves the job and ends in the outer catch, so neither reaches whoever spawned the
  // task.
  auto job = [&embedder, dir] {
    try {
      embedder.prefetch(dir);
    } catch (const CommandError& e) {
      stderr_line(std::string("Background embedding model download failed: ") + e.what());
    }
  };
  try {
    co_await runtime.blocking(std::move(job));
  } catch (...) {
    // The job itself failed: nothing is reported.
  }
}

}  // namespace

std::filesystem::path resolve_cache_dir() {
  if (auto stored = rag::cache_dir()) return *stored;
  auto cache = paths::cache_dir();
  if (!cache) throw std::runtime_error("no cache directory: " + cache.error);
  return *cache.path / rag::MODEL_CACHE_SUBDIR;
}

LocalEmbedder::LocalEmbedder(std::function<ModelSource()> source, std::function<std::filesystem::path()> cache_dir)
    : source_(std::move(source)), cache_dir_(std::move(cache_dir)) {}

LocalEmbedder& LocalEmbedder::shared() {
  static LocalEmbedder instance(configured_model_source, resolve_cache_dir);
  return instance;
}

// Does nothing when the slot is already filled. Otherwise source_ and cache_dir_ are asked inside
// the try, so what they throw comes back as text too, and `model` is assigned only after the
// LocalModel constructor has succeeded.
std::optional<std::string> LocalEmbedder::load_into(std::unique_ptr<LocalModel>& model) {
  if (model) return std::nullopt;
  try {
    std::filesystem::path dir = ensure_model_files(source_(), cache_dir_());
    model = std::make_unique<LocalModel>(dir);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string("Failed to load local embedding model: ") + e.what();
  }
}

void LocalEmbedder::ensure_model() {
  std::filesystem::path dir;
  try {
    dir = cache_dir_();
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to create embedding cache dir: ") + e.what());
  }
  // Done even when the model is already loaded. A load asks cache_dir_ again for itself, so the
  // directory created here is the one used only while that function keeps giving the same answer.
  create_cache_dir(dir);
  std::optional<std::string> error;
  {
    auto model = slot_.lock();
    if (model.poisoned()) throw CommandError("Local embedder lock failed: " + std::string(POISONED));
    error = load_into(*model);
  }
  if (error) throw CommandError(*error);
}

std::vector<std::vector<double>> LocalEmbedder::embed_texts(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  std::optional<std::string> error;
  std::vector<std::vector<float>> vectors;
  {
    auto model = slot_.lock();
    if (model.poisoned()) throw CommandError("Local embedder lock failed: " + std::string(POISONED));
    error = load_into(*model);
    if (!error && !*model) error = "Local embedding model is unavailable";
    if (!error) {
      try {
        vectors = (*model)->embed(texts);
      } catch (const std::exception& e) {
        error = std::string("Local embedding failed: ") + e.what();
      }
    }
  }
  if (error) throw CommandError(*error);
  // The widening works on this call's own vectors, so it runs after the lock is released and holds
  // up no other embedding.
  std::vector<std::vector<double>> out;
  out.reserve(vectors.size());
  for (const auto& v : vectors) out.emplace_back(v.begin(), v.end());  // exact widening
  return out;
}

void LocalEmbedder::prefetch(const std::filesystem::path& dir) {
  create_cache_dir(dir);
  // Must come before the load: load_into asks cache_dir_, which for the shared instance is
  // resolve_cache_dir, and that looks at the stored directory first. Loading earlier could put the
  // files somewhere other than `dir`.
  rag::init_cache_dir(dir);
  std::optional<std::string> error;
  {
    auto model = slot_.lock();
    if (model.poisoned()) throw CommandError("Local embedder lock failed: " + std::string(POISONED));
    error = load_into(*model);
    if (!error && !*model) error = "Local embedding model is unavailable";
    if (!error) {
      try {
        (*model)->embed({"prefetch"});
      } catch (const std::exception& e) {
        error = std::string("Prefetch embedding failed: ") + e.what();
      }
    }
  }
  if (error) throw CommandError(*error);
}

asio::awaitable<json::Value> ensure_local_embedding_model(Runtime& runtime, LocalEmbedder& embedder) {
  auto job = [&embedder] {
    embedder.ensure_model();
    return true;
  };
  std::string failure;
  try {
    co_await runtime.blocking(std::move(job));
    co_return json::Value(nullptr);
  } catch (const CommandError&) {
    // The message is already one the front end knows, so it passes unchanged; the prefix below is
    // only for other exceptions out of the job.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  throw CommandError("Embedding model download task failed: " + failure);
}

asio::awaitable<json::Value> create_local_embeddings(Runtime& runtime, LocalEmbedder& embedder,
                                                     LocalEmbeddingsRequest request) {
  // No texts: answered at once, without the lock, the model or the network.
  if (request.texts.empty()) co_return json::Value::array();
  // `request` lives in this coroutine's frame, which stays suspended at the co_await while the job
  // runs, so a reference is enough and the texts are not copied.
  auto job = [&embedder, &request] { return embedder.embed_texts(request.texts); };
  std::string failure;
  try {
    auto vectors = co_await runtime.blocking(std::move(job));
    co_return json::Value(vectors);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  throw CommandError("Embedding task failed: " + failure);
}

// Returns without waiting for the preparation. `dir` is moved into the coroutine, so the caller's
// path need not stay alive.
void start_background_preparation(Runtime& runtime, LocalEmbedder& embedder, std::filesystem::path dir) {
  runtime.spawn(background_preparation(runtime, embedder, std::move(dir)));
}

}  // namespace halvore::embedding

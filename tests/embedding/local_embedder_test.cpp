/*
 * Drives LocalEmbedder through its asynchronous entry points against a fake hub in a child process
 * and a temporary cache directory. A test builds an embedder from two functions, one giving the
 * model source and one the cache directory, runs the tasks to their end on the fixture's runtime
 * and looks at the JSON result or the error text. The hub's list of sent files shows how often
 * something was really downloaded. The cases cover loading once, retrying after a failure, a
 * damaged cache, calls that overlap the startup download, and the two JSON forms of a request.
 */
#include "embedding/local_embedder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "embedding/fake_hub.hpp"
#include "lib/dispatcher.hpp"
#include "support/child_service.hpp"
#include "support/run_task.hpp"

namespace halvore::embedding {
namespace {

using testing::FakeHub;
using testing::tiny_model;
using testing::tiny_source;
namespace fs = std::filesystem;

// A hub address on which nothing answers.
std::string nowhere() { return "http://127.0.0.1:" + std::to_string(halvore::testing::closed_port()); }

class LocalEmbedderTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return halvore::testing::run_task(runtime_, std::move(task));
  }
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    return halvore::testing::task_error(runtime_, std::move(task));
  }
  // An embedder over the fake hub (its address can change between loads).
  LocalEmbedder embedder_at(const std::string* hub_url) {
    // Both functions hold plain pointers, one to the caller's string and one to the fixture, so
    // the string must outlive the embedder. Reading the address through the pointer is what lets a
    // test redirect an existing embedder.
    return LocalEmbedder([hub_url] { return tiny_source(*hub_url); }, [this] { return cache_.path() / "models"; });
  }

  Runtime runtime_{2};
  halvore::testing::TempDir cache_;
};

TEST_F(LocalEmbedderTest, EmptyListNeedsNoModel) {
  std::string url = nowhere();
  LocalEmbedder embedder = embedder_at(&url);
  // The hub address is dead, so an attempt to load would end in an error; the missing directory
  // shows that not even the cache was prepared.
  EXPECT_EQ(run(create_local_embeddings(runtime_, embedder, {})), json::Value::array());
  EXPECT_FALSE(fs::exists(cache_.path() / "models"));
}

TEST_F(LocalEmbedderTest, EnsureThenEmbedMatchesTheReference) {
  FakeHub hub(tiny_model().dir);
  std::string url = hub.url();
  LocalEmbedder embedder = embedder_at(&url);
  EXPECT_EQ(run(ensure_local_embedding_model(runtime_, embedder)), json::Value(nullptr));
  EXPECT_EQ(hub.sent().size(), 3u);

  const auto& ref = tiny_model();
  // The third text repeats the first. Their vectors are compared for exact equality below, so the
  // position in the batch must not influence the result.
  json::Value vectors = run(create_local_embeddings(runtime_, embedder, {{ref.texts[0], ref.texts[1], ref.texts[0]}}));
  ASSERT_EQ(vectors.size(), 3u);
  for (size_t t = 0; t < 2; ++t) {
    ASSERT_EQ(vectors[t].size(), 32u);
    for (size_t i = 0; i < 32; ++i) EXPECT_NEAR(vectors[t][i].get<double>(), ref.vectors[t][i], 1e-5);
  }
  EXPECT_EQ(vectors[0], vectors[2]);
  // Components are 32-bit values widened exactly.
  double c = vectors[0][0].get<double>();
  // Narrowing to float and widening again gives back the same double only if it already held a
  // float's exact value.
  EXPECT_EQ(static_cast<double>(static_cast<float>(c)), c);

  // Loaded once: a second ensure downloads nothing, and re-creates a removed
  // cache directory while the loaded model keeps working.
  fs::remove_all(cache_.path() / "models");
  EXPECT_EQ(run(ensure_local_embedding_model(runtime_, embedder)), json::Value(nullptr));
  EXPECT_TRUE(fs::is_directory(cache_.path() / "models"));
  EXPECT_EQ(run(create_local_embeddings(runtime_, embedder, {{ref.texts[0]}}))[0], vectors[0]);
  EXPECT_EQ(hub.sent().size(), 3u);
}

TEST_F(LocalEmbedderTest, FailedLoadIsRetriedByTheNextCall) {
  std::string url = nowhere();
  LocalEmbedder embedder = embedder_at(&url);
  std::string error = error_of(ensure_local_embedding_model(runtime_, embedder));
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message comes from the failed connection and is left open.
  EXPECT_EQ(error.rfind("Failed to load local embedding model: download of " + url + "/", 0), 0u) << error;
  error = error_of(create_local_embeddings(runtime_, embedder, {{"hello"}}));
  EXPECT_EQ(error.rfind("Failed to load local embedding model: ", 0), 0u) << error;

  FakeHub hub(tiny_model().dir);
  // The embedder sees the new address through its pointer. The earlier failure must not be
  // remembered, or this call would report it again.
  url = hub.url();
  EXPECT_EQ(run(create_local_embeddings(runtime_, embedder, {{"hello"}})).size(), 1u);
}

TEST_F(LocalEmbedderTest, CorruptCachedWeightsFailTheLoad) {
  FakeHub hub(tiny_model().dir);
  std::string url = hub.url();
  // The cache path is the repository name with its slash turned into two dashes, followed by the
  // revision.
  fs::path dir = cache_.path() / "models" / "test-org--tiny-model" / "0123abcd";
  {
    LocalEmbedder first = embedder_at(&url);
    run(ensure_local_embedding_model(runtime_, first));
  }
  std::ofstream(dir / "vocab.txt", std::ios::app) << "extra\n";
  // A second embedder is needed because the first already holds the loaded model and would not
  // read the changed file.
  LocalEmbedder embedder = embedder_at(&url);
  EXPECT_EQ(error_of(ensure_local_embedding_model(runtime_, embedder)),
            "Failed to load local embedding model: checksum mismatch for vocab.txt; the file was removed");
  EXPECT_FALSE(fs::exists(dir / "vocab.txt"));
}

TEST_F(LocalEmbedderTest, CallsDuringTheStartupDownloadWaitForIt) {
  FakeHub hub(tiny_model().dir, 20);
  std::string url = hub.url();
  LocalEmbedder embedder = embedder_at(&url);
  // The preparation gets a short head start, and then two threads ask for the model while the
  // slowed hub may still be sending. Three sent files at the end mean that the download was shared
  // and not repeated.
  start_background_preparation(runtime_, embedder, cache_.path() / "models");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto a = std::async(std::launch::async, [&] { return run(ensure_local_embedding_model(runtime_, embedder)); });
  auto b = std::async(std::launch::async,
                      [&] { return run(create_local_embeddings(runtime_, embedder, {{tiny_model().texts[2]}})); });
  EXPECT_EQ(a.get(), json::Value(nullptr));
  EXPECT_EQ(b.get().size(), 1u);
  EXPECT_EQ(hub.sent().size(), 3u);
}

TEST_F(LocalEmbedderTest, PoisonedLockAndUncreatableDirectory) {
  std::string url = nowhere();
  LocalEmbedder embedder = embedder_at(&url);
  // Both entry points must report the lock itself, without the "Failed to load" prefix, so no load
  // is tried behind a poisoned lock.
  embedder.poison_for_test();
  EXPECT_EQ(error_of(ensure_local_embedding_model(runtime_, embedder)),
            "Local embedder lock failed: poisoned lock: another task failed inside");
  EXPECT_EQ(error_of(create_local_embeddings(runtime_, embedder, {{"a"}})),
            "Local embedder lock failed: poisoned lock: another task failed inside");

  // A regular file stands where a parent directory is needed, so creating "file/models" has to
  // fail.
  std::ofstream(cache_.path() / "file") << "x";
  LocalEmbedder blocked([&] { return tiny_source(url); }, [this] { return cache_.path() / "file" / "models"; });
  EXPECT_EQ(
      error_of(ensure_local_embedding_model(runtime_, blocked)).rfind("Failed to create embedding cache dir: ", 0), 0u);
}

TEST(LocalEmbeddingsRequest, ObjectOrArrayForm) {
  EXPECT_EQ(json::read<LocalEmbeddingsRequest>(json::parse(R"({"texts": ["a", "b"], "other": 1})")).texts,
            (std::vector<std::string>{"a", "b"}));
  // In the array form the fields go by position, so the outer array holds one element, the list of
  // texts. In the object form unknown keys are ignored, but a repeated key or a wrong type throws.
  EXPECT_EQ(json::read<LocalEmbeddingsRequest>(json::parse(R"([["a", "b"]])")).texts,
            (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(json::read<LocalEmbeddingsRequest>(json::parse(R"({"texts": "a"})")), json::Error);
  EXPECT_THROW(json::read<LocalEmbeddingsRequest>(json::parse(R"({"texts": [], "texts": []})")), json::Error);
}

}  // namespace
}  // namespace halvore::embedding

/*
 * Exercises ensure_model_files, which returns the cache directory of a model after downloading
 * what is missing and checking the SHA-256 of its files. The tests point it at the fake hub and
 * then inspect three things: the files on disk, the hub's list of sent files and the error text.
 * Together they pin down when a file is reused, fetched again or removed, and that two
 * simultaneous callers share one download.
 */
#include "embedding/model_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "embedding/fake_hub.hpp"
#include "support/child_service.hpp"

namespace halvore::embedding {
namespace {

using testing::FakeHub;
using testing::tiny_model;
using testing::tiny_source;
namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns an empty string when nothing is thrown, so comparing with an expected message also fails
// if the call wrongly succeeds. Exceptions not derived from std::runtime_error pass through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Counts whatever lies in the directory, so a forgotten temporary file raises the number. It
// throws if the directory does not exist.
size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ModelFiles, DownloadsVerifiesAndThenUsesTheCache) {
  FakeHub hub(tiny_model().dir);
  halvore::testing::TempDir cache;
  fs::path dir = ensure_model_files(tiny_source(hub.url()), cache.path());
  EXPECT_EQ(dir, cache.path() / "test-org--tiny-model" / "0123abcd");
  for (const char* f : {"config.json", "vocab.txt", "model.safetensors"})
    EXPECT_EQ(contents(dir / f), contents(tiny_model().dir / f)) << f;
  EXPECT_EQ(entries(dir), 3u);  // no temporary file left behind
  // The files are requested in the order in which the source lists them.
  EXPECT_EQ(hub.sent(), (std::vector<std::string>{"config.json", "vocab.txt", "model.safetensors"}));

  EXPECT_EQ(ensure_model_files(tiny_source(hub.url()), cache.path()), dir);
  EXPECT_EQ(hub.sent().size(), 3u);
}

TEST(ModelFiles, CorruptCachedFileIsRemovedAndFetchedAgainNextTime) {
  FakeHub hub(tiny_model().dir);
  halvore::testing::TempDir cache;
  fs::path dir = ensure_model_files(tiny_source(hub.url()), cache.path());
  std::ofstream(dir / "model.safetensors", std::ios::binary | std::ios::trunc) << "not the weights";
  std::ofstream(dir / "model.safetensors.part-Ab12Cd") << "left by a killed download";

  // A bad cached file is reported and removed but not replaced in the same call; the next call
  // finds it missing and downloads it.
  EXPECT_EQ(error_of([&] { ensure_model_files(tiny_source(hub.url()), cache.path()); }),
            "checksum mismatch for model.safetensors; the file was removed");
  EXPECT_FALSE(fs::exists(dir / "model.safetensors"));

  ensure_model_files(tiny_source(hub.url()), cache.path());
  EXPECT_EQ(contents(dir / "model.safetensors"), contents(tiny_model().dir / "model.safetensors"));
  // Three files from the first call and one replacement: the two intact files were not sent again.
  EXPECT_EQ(hub.sent().size(), 4u);
  // The leftover .part- file is gone too, otherwise there would be four entries.
  EXPECT_EQ(entries(dir), 3u);
}

TEST(ModelFiles, DownloadThatDoesNotMatchItsChecksumIsNotKept) {
  FakeHub hub(tiny_model().dir);
  halvore::testing::TempDir cache;
  ModelSource source = tiny_source(hub.url());
  // Entry 1 is vocab.txt. The digest has the right length and form, so it is accepted as
  // configuration and fails only when compared with the downloaded data.
  source.files[1].sha256 = std::string(64, '0');
  EXPECT_EQ(error_of([&] { ensure_model_files(source, cache.path()); }), "checksum mismatch for downloaded vocab.txt");
  fs::path dir = cache.path() / "test-org--tiny-model" / "0123abcd";
  // The files are handled one after another: config.json had already been verified and stays, and
  // the failure stops the run before the weights are fetched.
  EXPECT_EQ(entries(dir), 1u);  // config.json only: no vocab.txt, no temporary file
}

TEST(ModelFiles, FailuresNameTheirCause) {
  halvore::testing::TempDir cache;
  {
    FakeHub hub(tiny_model().dir);
    ModelSource source = tiny_source(hub.url());
    // The additional file comes last, so the hub serves the three real files before it answers
    // 404. The expected address shows the layout: hub, repository, "resolve", revision, file name.
    source.files.push_back({"missing.bin", std::string(64, 'a')});
    EXPECT_EQ(
        error_of([&] { ensure_model_files(source, cache.path()); }),
        "download of " + hub.url() + "/test-org/tiny-model/resolve/0123abcd/missing.bin failed: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(cache.path() / "test-org--tiny-model" / "0123abcd" / "missing.bin"));
  }
  // Nothing listens there.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(halvore::testing::closed_port());
  ModelSource down = tiny_source(nowhere);
  EXPECT_NE(error_of([&] { ensure_model_files(down, cache.path() / "other"); }).find("download of " + nowhere + "/"),
            std::string::npos);

  // The sources from here on point at the dead address, so the two exact messages that follow must
  // come from checking the configuration and not from a download.
  ModelSource unpinned = down;
  unpinned.files[2].sha256 = "";
  EXPECT_EQ(error_of([&] { ensure_model_files(unpinned, cache.path()); }),
            "no valid SHA-256 is configured for model.safetensors");
  ModelSource no_revision = down;
  no_revision.revision = "";
  EXPECT_EQ(error_of([&] { ensure_model_files(no_revision, cache.path()); }),
            "no valid model revision is configured (got \"\")");
  ModelSource escaping = down;
  escaping.repo = "../etc";
  EXPECT_NE(error_of([&] { ensure_model_files(escaping, cache.path()); }), "");
}

TEST(ModelFiles, ConcurrentFirstCallsDownloadOnce) {
  FakeHub hub(tiny_model().dir, 20);  // slow enough for the calls to overlap
  halvore::testing::TempDir cache;
  auto call = [&] { return ensure_model_files(tiny_source(hub.url()), cache.path()); };
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  // Both callers get the same directory. The one that comes second must wait or find the finished
  // files, since a second download would raise the count above three.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(hub.sent().size(), 3u);
}

}  // namespace
}  // namespace halvore::embedding

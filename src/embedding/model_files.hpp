// The model's files in the embedding cache directory: fetched from the model
// hub at a pinned revision, each checked against its pinned SHA-256 before it
// is used.
//
// Layout: <cache>/<org>--<name>/<revision>/<file>. A download goes to a
// temporary file beside its target and is renamed into place only once its
// checksum matched, so a broken-off download never counts as present. A
// present file whose checksum does not match is deleted and the load fails;
// the next attempt downloads it again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvore::embedding {

struct PinnedFile {
  std::string name;    // path in the hub repository; its last part names the cached file
  std::string sha256;  // lower-case hex
};

struct ModelSource {
  std::string hub_url;   // e.g. "https://hub.example", no trailing "/"
  std::string repo;      // "org/name"
  std::string revision;  // a commit of the repository
  std::vector<PinnedFile> files;
};

// The model the program uses: repository, revision and checksums from the
// build's configuration, the hub address from HALVORE_EMBEDDING_HUB_URL or
// else the build's configuration.
ModelSource configured_model_source();

// Makes sure every file of `source` is present and verified under
// `cache_dir`, downloading what is missing; returns the model's directory.
// One caller at a time in the whole process: a second caller waits and then
// finds the files in place. Throws std::runtime_error with the cause.
std::filesystem::path ensure_model_files(const ModelSource& source, const std::filesystem::path& cache_dir);

// Lower-case hex SHA-256 of a file's contents; throws std::runtime_error.
std::string sha256_of_file(const std::filesystem::path& path);

}  // namespace halvore::embedding

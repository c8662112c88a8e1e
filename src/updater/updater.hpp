// The updater's pieces that need no network: its settings, the update
// endpoint's manifest, version order, and the installation of a verified
// program file.
//
// The manifest the endpoint answers (204 No Content, or a manifest whose
// version is not newer, means there is no update):
//   {"version": "0.1.32", "notes": "markdown", "pub_date": "2026-01-05T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
// `notes` and `pub_date` may be absent.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/environment.hpp"
#include "lib/json.hpp"

namespace halvore::updater {

// The path under the update host that answers the manifest.
inline constexpr std::string_view ENDPOINT_PATH = "/api/update";

struct UpdaterSettings {
  std::string endpoint;    // empty: no update host configured
  std::string public_key;  // base64 of the minisign public-key file; may be empty
};

// HALVORE_UPDATE_HOST and HALVORE_UPDATE_PUBKEY when set and not empty, else
// the build's defaults. The endpoint is the host (without trailing "/")
// followed by ENDPOINT_PATH.
UpdaterSettings updater_settings(const env::Environment& env);

// A manifest or version that cannot be read; what() says why.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Orders two versions "MAJOR.MINOR.PATCH" with an optional "-pre.release"
// and "+build" (ignored), an optional leading "v": negative, zero or
// positive. Throws ManifestError for a text that is not such a version.
int compare_versions(std::string_view a, std::string_view b);

// "linux-x86_64" and the like: the manifest's key for this build.
std::string platform_key();

struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  json::Value raw;  // the manifest as received
  std::string url;
  std::string signature;  // base64 of the signature file
};

// The update the manifest offers to a program of `current_version` on
// `platform`, or nothing when its version is not newer. Throws ManifestError.
std::optional<FoundUpdate> read_manifest(const json::Value& manifest, std::string_view current_version,
                                         std::string_view platform);

// Where a download is written before it replaces the program: a new file
// beside the program (same folder, so the final rename is atomic), removed
// again unless it was installed.
class StagedFile {
 public:
  explicit StagedFile(const std::filesystem::path& program);  // throws std::runtime_error
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void write(std::string_view bytes);  // throws std::runtime_error
  const std::filesystem::path& path() const { return path_; }

  // Gives the file the program's permissions, syncs it, keeps the current
  // program as previous_program_path(program) and renames the file over the
  // program. Throws std::runtime_error; the program is then unchanged.
  void install(const std::filesystem::path& program);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool installed_ = false;
};

// Where the program that an installation replaced is kept until the new one
// has run.
std::filesystem::path previous_program_path(const std::filesystem::path& program);

// Removes the kept previous program, once the new one runs.
void remove_previous_program(const std::filesystem::path& program);

}  // namespace halvore::updater

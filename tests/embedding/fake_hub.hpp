// The fake model hub (fake_hub.py) as a child process on an ephemeral port,
// serving the tiny model's files, and the list of files it has sent.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "embedding/model_files.hpp"
#include "embedding/tiny_model.hpp"
#include "support/child_service.hpp"
#include "support/temp_dir.hpp"

namespace halvore::embedding::testing {

class FakeHub {
 public:
  explicit FakeHub(const std::filesystem::path& files, int delay_ms = 0)
      : log_(make_log(log_dir_.path())),
        child_("tests/embedding/fake_hub.py", {files.string(), log_.string(), std::to_string(delay_ms)}, "fake hub") {}

  std::string url() const { return child_.base_url(); }

  // Names of the files sent so far, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> names;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }

 private:
  static std::filesystem::path make_log(const std::filesystem::path& dir) {
    std::filesystem::path log = dir / "sent.log";
    std::ofstream(log).flush();
    return log;
  }

  halvore::testing::TempDir log_dir_;
  std::filesystem::path log_;
  halvore::testing::ChildService child_;
};

// The tiny model as the hub offers it, with the true checksums.
inline ModelSource tiny_source(const std::string& hub_url) {
  const auto& model = tiny_model();
  ModelSource s{hub_url, "test-org/tiny-model", "0123abcd", {}};
  for (const char* f : {"config.json", "vocab.txt", "model.safetensors"})
    s.files.push_back({f, sha256_of_file(model.dir / f)});
  return s;
}

}  // namespace halvore::embedding::testing

// A directory of its own for one test, removed with everything in it at the
// end of the test.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace halvore::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "halvore-test-") {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace halvore::testing

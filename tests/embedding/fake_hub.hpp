// The fake model hub (fake_hub.py) as a child process on an ephemeral port,
// serving the tiny model's files, and the list of files it has sent.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "embedding/model_files.hpp"
#include "embedding/tiny_model.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace halvore::embedding::testing {

class FakeHub {
 public:
  explicit FakeHub(const std::filesystem::path& files, int delay_ms = 0) {
    log_ = log_dir_.path() / "sent.log";
    std::ofstream(log_).flush();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = "/usr/bin/python3";
    std::string script = HALVORE_SOURCE_DIR "/tests/embedding/fake_hub.py";
    std::string dir = files.string(), log = log_.string(), delay = std::to_string(delay_ms);
    std::vector<char*> argv{python.data(), script.data(), dir.data(), log.data(), delay.data(), nullptr};
    int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the fake hub");
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the fake hub printed no port");
  }
  ~FakeHub() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Names of the files sent so far, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> names;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }

 private:
  halvore::testing::TempDir log_dir_;
  std::filesystem::path log_;
  pid_t pid_ = 0;
  int port_ = 0;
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

// Test support for the service client: the fake service as a child process,
// a control client that talks to it over a plain socket, and helpers that
// run the command coroutines on a real runtime.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "managed_api/api_log.hpp"
#include "managed_api/service_frame.hpp"

extern char** environ;

namespace halvore::managed_api::testing {

using Json = nlohmann::json;

// The fake service (tests/fake_service/fake_service.py) on an ephemeral port.
class FakeService {
 public:
  FakeService() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(HALVORE_SOURCE_DIR) + "/tests/fake_service/fake_service.py";
    // The system's interpreter when there is one: version-manager shims on
    // PATH add a second or more to every start.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<char*> argv{python.data(), script.data(), nullptr};
    int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the fake service");
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the fake service printed no port");
  }
  ~FakeService() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Scripts the answers of one path (see the fake's documentation).
  void script(const std::string& path, const Json& responses) {
    control("POST", "/__control/script", Json{{"path", path}, {"responses", responses}}.dump());
  }
  void release() { control("POST", "/__control/release", "{}"); }
  Json requests() { return Json::parse(control("GET", "/__control/requests", "")); }
  Json only_request() {
    Json all = requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Json::object() : all.back();
  }

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      throw std::runtime_error("cannot reach the fake service");
    }
    std::string req = method + " " + path +
                      " HTTP/1.1\r\nHost: fake\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    (void)!write(fd, req.data(), req.size());
    std::string resp;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) resp.append(buf, static_cast<size_t>(n));
    close(fd);
    size_t split = resp.find("\r\n\r\n");
    return split == std::string::npos ? "" : resp.substr(split + 4);
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

// A port on which nothing listens. The socket stays bound (without listening)
// for the life of the test process, so that no other process running tests
// at the same time can take the port and answer there.
inline int closed_port() {
  static const int port = [] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return port;
}

// What the module handed to the log and the timing trace.
class LogCapture {
 public:
  LogCapture() {
    set_api_log_observer({[this](std::string_view m) {
                            std::lock_guard lock(mutex_);
                            info_.emplace_back(m);
                          },
                          [this](const TimingFields& f) {
                            std::lock_guard lock(mutex_);
                            timing_.push_back(f);
                          }});
  }
  ~LogCapture() { set_api_log_observer({}); }
  std::vector<std::string> info() {
    std::lock_guard lock(mutex_);
    return info_;
  }
  std::vector<TimingFields> timing() {
    std::lock_guard lock(mutex_);
    return timing_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> info_;
  std::vector<TimingFields> timing_;
};

// Events seen on the bus, in order, as "name|payload".
class EventLog {
 public:
  explicit EventLog(EventBus& bus) {
    for (const char* name : {"chat_stream_chunk", "chat_stream_complete"}) {
      bus.listen(name, [this, name](const json::Value& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(name) + "|" + payload.get<std::string>());
      });
    }
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

inline constexpr const char* TEST_TOKEN = "sk-test-S3CRET-token";

// One runtime, one event bus and the fake service per test, with the
// environment pointing at the fake.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("APP_ENDPOINT", fake.base_url().c_str(), 1);
    setenv("API_ACCESS_KEY", TEST_TOKEN, 1);
    unsetenv("HALVORE_LATENCY_LOG");
    deps.events = &bus;
    deps.runtime = &runtime;
    deps.machine_id = [] { return std::string("machine-1234"); };
    deps.app_version = "0.1.31";
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
  }

  // The command's error text, or "" when it succeeded.
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  }

  FakeService fake;
  LogCapture log;
  EventBus bus;
  Runtime runtime{2};
  ServiceDeps deps;
};

}  // namespace halvore::managed_api::testing

// Test support for the service client: the fake service as a child process,
// a control client that talks to it over a plain socket, and helpers that
// run the command coroutines on a real runtime.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "managed_api/api_log.hpp"
#include "managed_api/service_frame.hpp"
#include "support/child_service.hpp"
#include "support/run_task.hpp"

namespace halvore::managed_api::testing {

using Json = nlohmann::json;

// The fake service (tests/fake_service/fake_service.py) on an ephemeral port.
class FakeService {
 public:
  FakeService() : child_("tests/fake_service/fake_service.py", {}, "fake service") {}

  int port() const { return child_.port(); }
  std::string base_url() const { return child_.base_url(); }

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
    addr.sin_port = htons(static_cast<uint16_t>(port()));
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

  halvore::testing::ChildService child_;
};

using halvore::testing::closed_port;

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
    return halvore::testing::run_task(runtime, std::move(task));
  }
  // The command's error text, or "" when it succeeded.
  template <class T>
  std::string error_of(asio::awaitable<T> task) {
    return halvore::testing::task_error(runtime, std::move(task));
  }

  FakeService fake;
  LogCapture log;
  EventBus bus;
  Runtime runtime{2};
  ServiceDeps deps;
};

}  // namespace halvore::managed_api::testing

// Test support for the provider road: the fake service (which also plays the
// provider and the transcription endpoints, on paths of their own), a data
// folder of the test's own, and the program's log written into it.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_log/log.hpp"
#include "managed_api/service_test_support.hpp"
#include "provider/deps.hpp"
#include "support/temp_dir.hpp"

namespace halvore::provider::testing {

using managed_api::testing::FakeService;
using managed_api::testing::Json;

inline constexpr const char* SERVICE_TOKEN = "svc-S3CRET-token";
inline constexpr const char* PROVIDER_TOKEN = "prov-S3CRET-token";
inline constexpr const char* MODEL_TEXT =
    R"({"provider":"acme","name":"Acme 1","id":"m1","model":"acme-1","description":"d","modality":"text,image","isAvailable":true})";

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_env({{"APP_ENDPOINT", fake.base_url()}, {"API_ACCESS_KEY", SERVICE_TOKEN}});
    deps.events = &bus;
    deps.runtime = &runtime;
    // Background reports may outlive the test: they hold copies, not the fixture.
    deps.machine_id = [m = machine]() -> std::optional<std::string> { return *m; };
    deps.app_version = "0.1.31";
    deps.data_dir = [data = dir.path() / "data"] { return paths::Resolved{data, {}}; };
    app_log::init(dir.path() / "logs");
  }
  void TearDown() override { app_log::shutdown(); }

  void set_env(std::map<std::string, std::string> variables) { deps.environment = env::Environment::fixed(variables); }

  void select_model(const std::string& text = MODEL_TEXT) {
    std::filesystem::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data" / "secure_storage.json")
        << json::dump(json::Value::object({{"selected_halvore_model", text}}));
  }

  // A configuration reply naming the fake's own provider path.
  Json config(Json extra = Json::object()) {
    Json c = {{"url", fake.base_url() + "/provider/chat"},
              {"user_token", PROVIDER_TOKEN},
              {"model", "cfg-model"},
              {"body", ""}};
    for (auto& [k, v] : extra.items()) c[k] = v;
    return c;
  }
  void script_config(Json extra = Json::object()) {
    fake.script("/api/response", Json::array({{{"json", config(extra)}}}));
  }

  // The recorded requests to one path.
  std::vector<Json> requests_to(const std::string& path) {
    std::vector<Json> out;
    for (auto& r : fake.requests()) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }
  // Waits until `n` requests reached `path` (background reports), or a while.
  std::vector<Json> wait_for(const std::string& path, size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<Json> got = requests_to(path);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = requests_to(path);
    }
    return got;
  }

  // The request's headers without those the HTTP client adds on its own.
  static Json own_headers(const Json& request) {
    Json out = Json::array();
    for (const auto& h : request["headers"]) {
      std::string name = h[0];
      std::string lower;
      for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "host" || lower == "accept" || lower == "content-length") continue;
      out.push_back(h);
    }
    return out;
  }

  std::string log_text() {
    std::ifstream in(dir.path() / "logs" / "halvore.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The blocking body's error text, or "" when it succeeded.
  template <class F>
  static std::string error_of(F&& f) {
    try {
      f();
    } catch (const CommandError& e) {
      return e.what();
    }
    return "";
  }

  FakeService fake;
  halvore::testing::TempDir dir;
  // The machine identifier the reader gives; none: the reader fails.
  std::shared_ptr<std::optional<std::string>> machine = std::make_shared<std::optional<std::string>>("machine-1234");
  EventBus bus;
  Runtime runtime{2};
  ProviderDeps deps;
};

}  // namespace halvore::provider::testing

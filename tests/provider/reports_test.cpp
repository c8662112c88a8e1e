// The background reports, run directly (they block) against the fake service.

#include "provider/reports.hpp"

#include "provider_test_support.hpp"

namespace halvore::provider {
namespace {

using testing::Json;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class Reports : public testing::ProviderTest {};

TEST_F(Reports, ErrorReportBodies) {
  struct Case {
    std::string name;
    bool selected;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::string body;
  };
  // Order matters: the stored selection stays on disk once written, so the case without one has to
  // run first.
  const Case cases[] = {
      {"nothing selected, nothing given", false, std::nullopt, std::nullopt,
       R"({"app_version":"0.1.31","endpoint":"/api/chat","error_message":"x","machine_id":"machine-1234","model":"","provider":""})"},
      {"the selection fills in", true, std::nullopt, std::nullopt,
       R"({"app_version":"0.1.31","endpoint":"/api/chat","error_message":"x","machine_id":"machine-1234","model":"acme-1","provider":"acme"})"},
      {"the caller's values win", true, "given-model", "given-provider",
       R"({"app_version":"0.1.31","endpoint":"/api/chat","error_message":"x","machine_id":"machine-1234","model":"given-model","provider":"given-provider"})"},
  };
  // Extra slashes at the end of the endpoint must be trimmed; the target checked below is exactly
  // "/api/error", not "////api/error".
  set_env({{"APP_ENDPOINT", fake.base_url() + "///"}, {"API_ACCESS_KEY", testing::SERVICE_TOKEN}});
  for (const auto& c : cases) {
    if (c.selected) select_model();
    report_api_error(deps, "x", "/api/chat", c.model, c.provider);
    // The report call blocks until it is done, so its request is already the last one recorded and
    // no waiting is needed.
    Json req = fake.requests().back();
    EXPECT_EQ(req["method"], "POST") << c.name;
    EXPECT_EQ(req["target"], "/api/error") << c.name;
    EXPECT_EQ(own_headers(req).dump(),
              R"([["Authorization","Bearer svc-S3CRET-token"],["Content-Type","application/json"]])")
        << c.name;
    EXPECT_EQ(req["body"], c.body) << c.name;
  }
  EXPECT_EQ(log_text(), "") << "a reply of any status leaves no line; Debug never reaches the file";
}

TEST_F(Reports, ActivityBodies) {
  set_env({{"APP_ENDPOINT", fake.base_url() + "/"}, {"API_ACCESS_KEY", testing::SERVICE_TOKEN}});
  // Without a selection the model passed in is used, and without usage the key is left out rather
  // than sent as null.
  user_activity(deps, "cfg-model", "9.9.9", std::nullopt);
  EXPECT_EQ(fake.requests().back()["body"],
            R"({"ai_model":"cfg-model","app_version":"9.9.9","machine_id":"machine-1234"})");
  select_model();
  // Here the selection beats the argument: "acme-1" is sent, not "cfg-model". Error reports work
  // the other way round, with the caller's values first.
  user_activity(deps, "cfg-model", "9.9.9", json::parse(R"({"z":1,"a":[2]})"));
  Json req = fake.requests().back();
  EXPECT_EQ(req["target"], "/api/activity");
  EXPECT_EQ(req["body"],
            R"({"ai_model":"acme-1","app_version":"9.9.9","machine_id":"machine-1234","usage":{"a":[2],"z":1}})");
}

TEST_F(Reports, NothingIsSentWithoutAMachineIdOrASettingsFile) {
  // An empty identifier counts the same as none. The fixture's reader shares this pointer, so
  // assigning through it changes what the next report sees.
  for (auto id : {std::optional<std::string>(""), std::optional<std::string>()}) {
    *machine = id;
    report_api_error(deps, "x", "/api/chat", std::nullopt, std::nullopt);
    user_activity(deps, "m", "1.0.0", std::nullopt);
  }
  *machine = "machine-1234";
  select_model();
  // Valid JSON but no object, so the settings cannot be read from it. The identifier is back in
  // place, which leaves the file as the sole reason for sending nothing.
  std::ofstream(dir.path() / "data" / "secure_storage.json") << "null";
  report_api_error(deps, "x", "/api/chat", std::nullopt, std::nullopt);
  user_activity(deps, "m", "1.0.0", std::nullopt);
  EXPECT_TRUE(fake.requests().empty());
  // Skipping a report is silent as well.
  EXPECT_EQ(log_text(), "");
}

TEST_F(Reports, OnlyAFailedErrorReportIsLogged) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(managed_api::testing::closed_port());
  set_env({{"APP_ENDPOINT", closed}, {"API_ACCESS_KEY", testing::SERVICE_TOKEN}});
  // A failed activity report leaves no trace; the empty log read next must come before the error
  // report, which does write a line.
  user_activity(deps, "m", "1.0.0", std::nullopt);
  EXPECT_EQ(log_text(), "");
  report_api_error(deps, "x", "/api/chat", std::nullopt, std::nullopt);
  std::string log = log_text();
  EXPECT_NE(log.find("[halvore_lib::api][WARN] Failed to report API error: error sending request for url (" + closed +
                     "/api/error)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  // The logged text carries the full address, so this makes sure the token does not come along
  // with it.
  EXPECT_EQ(log.find(testing::SERVICE_TOKEN), std::string::npos);
}

TEST_F(Reports, BackgroundReportsNeverReachTheCaller) {
  // The error report's reply is held back, so its request stays open while the activity report is
  // started.
  fake.script("/api/error", Json::parse(R"([{"hang":true}])"));
  start_report_api_error(deps, "x", "/api/chat", std::nullopt, std::nullopt);
  start_user_activity(deps, "m", "1.0.0", std::nullopt);
  EXPECT_EQ(wait_for("/api/activity", 1).size(), 1u) << "a hanging error report holds nothing up";
  EXPECT_EQ(wait_for("/api/error", 1).size(), 1u);
  // Lets the held reply go, so the open request can finish before the fixture is taken down.
  fake.release();
}

}  // namespace
}  // namespace halvore::provider

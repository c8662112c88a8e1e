/*
 * Builds and sends two JSON reports to the service, one for an API error and one for user
 * activity. The start functions move their arguments into a job for the runtime's blocking pool;
 * the job calls the blocking body, which collects the endpoint, the stored selection and the
 * machine identifier before posting. Unreadable settings or a missing identifier end a report
 * before any request is made.
 */
#include "provider/reports.hpp"

#include <exception>

#include "app_log/log.hpp"
#include "lib/runtime.hpp"
#include "provider/http.hpp"

namespace halvore::provider {

namespace {

// Trailing slashes are taken off the base because `path` brings its own leading one: a base ending
// in "/" plus "/api/error" still gives a single slash between them.
HttpRequest report_request(const ServiceEndpoint& service, std::string_view path, const json::Value& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = without_trailing_slashes(service.base_url) + std::string(path);
  request.headers.emplace_back("Authorization", "Bearer " + service.access_token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::dump(body);
  return request;
}

// The selected model, or nothing to report when the settings file fails.
bool selected_model(const ProviderDeps& deps, std::optional<Model>& out) {
  try {
    // True with an empty `out` means there is no usable selection, and the report still goes out;
    // false means the read failed, and both callers stop.
    out = read_selected_model(deps.data_dir);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void run_in_background(const ProviderDeps& deps, std::function<void()> job) {
  // Without a runtime there is no pool to run on, so the job is dropped rather than run on the
  // caller's thread.
  if (!deps.runtime) return;
  deps.runtime->blocking_poster()([job = std::move(job)] {
    try {
      job();
    } catch (...) {
      // A report never fails anyone.
    }
  });
}

}  // namespace

void report_api_error(const ProviderDeps& deps, const std::string& error_message, const std::string& endpoint,
                      const std::optional<std::string>& model, const std::optional<std::string>& provider) {
  ServiceEndpoint service = service_endpoint(deps);
  std::optional<Model> selected;
  if (!selected_model(deps, selected)) return;
  std::optional<std::string> id = machine_id(deps);
  if (!id || id->empty()) return;

  // Members in ascending byte order of their names.
  json::Value body = json::Value::object();
  body["app_version"] = deps.app_version;
  body["endpoint"] = endpoint;
  body["error_message"] = error_message;
  body["machine_id"] = *id;
  // A given but empty `model` still counts as given. With no argument and a stored selection of
  // "m1" the member is "m1"; with neither it is "".
  body["model"] = model ? *model : selected ? selected->model : std::string();
  body["provider"] = provider ? *provider : selected ? selected->provider : std::string();

  app_log::debug(API_LOG_TARGET, "Reporting API error: " + json::dump(body));
  HttpClient client;
  // Only HttpError is handled here; another exception leaves the function and, on the background
  // path, ends in run_in_background.
  try {
    client.fetch(report_request(service, "/api/error", body));
  } catch (const HttpError& e) {
    app_log::warn(API_LOG_TARGET, std::string("Failed to report API error: ") + e.what());
  }
}

void user_activity(const ProviderDeps& deps, const std::string& model, const std::string& app_version,
                   const std::optional<json::Value>& usage) {
  ServiceEndpoint service = service_endpoint(deps);
  std::optional<Model> selected;
  if (!selected_model(deps, selected)) return;
  std::optional<std::string> id = machine_id(deps);
  if (!id || id->empty()) return;

  json::Value body = json::Value::object();
  body["ai_model"] = selected ? selected->model : model;
  body["app_version"] = app_version;
  body["machine_id"] = *id;
  // Without usage the member is left out altogether, not sent as null.
  if (usage) body["usage"] = json::to_generic(*usage);

  HttpClient client;
  try {
    client.fetch(report_request(service, "/api/activity", body));
  } catch (const HttpError&) {
    // Lost, silently.
  }
}

void start_report_api_error(const ProviderDeps& deps, std::string error_message, std::string endpoint,
                            std::optional<std::string> model, std::optional<std::string> provider) {
  // The closure owns copies of everything, since the caller has usually returned by the time the
  // job runs; the references that report_api_error takes point into that closure.
  run_in_background(
      deps, [deps, error_message = std::move(error_message), endpoint = std::move(endpoint), model = std::move(model),
             provider = std::move(provider)] { report_api_error(deps, error_message, endpoint, model, provider); });
}

void start_user_activity(const ProviderDeps& deps, std::string model, std::string app_version,
                         std::optional<json::Value> usage) {
  run_in_background(deps, [deps, model = std::move(model), app_version = std::move(app_version),
                           usage = std::move(usage)] { user_activity(deps, model, app_version, usage); });
}

}  // namespace halvore::provider

// The two background reports of the provider road: a failed provider request
// (POST /api/error) and a finished answer (POST /api/activity). Both are
// fire-and-forget: started on the blocking pool and never awaited, so nothing
// that happens to them reaches the caller.
#pragma once

#include <optional>
#include <string>

#include "lib/json.hpp"
#include "provider/deps.hpp"

namespace halvore::provider {

// The log target of the provider road.
inline constexpr std::string_view API_LOG_TARGET = "halvore_lib::api";

// Blocking bodies of the reports. The error report's `model` and `provider`
// are the caller's, else the selected model's, else ""; the activity report's
// `ai_model` is the selected model's, else the caller's `model`. Nothing is
// sent when the settings file cannot be read or the machine identifier is
// unreadable or empty. Only a failed send of an error report is logged (Warn).
void report_api_error(const ProviderDeps& deps, const std::string& error_message, const std::string& endpoint,
                      const std::optional<std::string>& model, const std::optional<std::string>& provider);
void user_activity(const ProviderDeps& deps, const std::string& model, const std::string& app_version,
                   const std::optional<json::Value>& usage);

// Start the reports above in the background.
void start_report_api_error(const ProviderDeps& deps, std::string error_message, std::string endpoint,
                            std::optional<std::string> model, std::optional<std::string> provider);
void start_user_activity(const ProviderDeps& deps, std::string model, std::string app_version,
                         std::optional<json::Value> usage);

}  // namespace halvore::provider

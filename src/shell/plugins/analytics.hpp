// The analytics plugin's two commands. The project key and the ingestion host
// are settings (environment, else the build's configuration); without a key
// analytics stays off: `get_config` answers an empty key and the pages send
// nothing.
#pragma once

#include <functional>
#include <string>

#include "lib/dispatcher.hpp"
#include "lib/environment.hpp"

namespace halvore::shell {

struct AnalyticsSettings {
  std::string api_key;
  std::string api_host;
};

// HALVORE_ANALYTICS_KEY / HALVORE_ANALYTICS_HOST when set and not empty (any
// bytes), else the build's defaults.
AnalyticsSettings analytics_settings(const env::Environment& env);
AnalyticsSettings analytics_settings();  // the process's environment

// The installation's distinct id: a digest of the machine identifier and the
// application identifier, so that the raw machine id never leaves the
// machine. Empty when there is no machine identifier.
std::string analytics_distinct_id(const std::string& machine_id);

void register_analytics_plugin(CommandTable& plugins, std::function<std::string()> machine_id);

}  // namespace halvore::shell

/*
 * Decides from two environment variables whether tracing is on and, if so, joins the fields into
 * one line and logs it under both targets. The dedicated switch is tested first; the log filter
 * matters only when that is off.
 */
#include "latency_debug/latency_debug.hpp"

#include <optional>
#include <string>

#include "app_log/log.hpp"
#include "lib/environment.hpp"

namespace halvore::latency_debug {

bool enabled(const env::Environment& env) {
  if (env.is_on(LATENCY_ENV)) return true;
  // A filter that is not valid UTF-8 counts as unset.
  std::optional<std::string> filter = env.text(LOG_FILTER_ENV);
  // A plain substring search, so "warn,halvore=info" also turns the trace on.
  return filter && filter->find("info") != std::string::npos;
}

bool enabled() { return enabled(env::Environment::process()); }

void log(const Fields& fields) {
  if (!enabled()) return;
  std::string line = "[latency]";
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  }
  app_log::info("halvore_lib::latency_debug", line);
  app_log::info("latency", line);
}

}  // namespace halvore::latency_debug

// The timing trace: one "[latency] name=value ..." line per call, written to
// the log when switched on. The switch is read from the environment at every
// call, so it can be flipped for a running investigation without a rebuild:
//   HALVORE_LATENCY_LOG  "true" in any letter case, or "1" (not trimmed)
//   HALVORE_LOG          the program's log-filter variable; on when its value
//                        contains "info" (lower case)
// Each line is written twice at level Info, under the targets
// `halvore_lib::latency_debug` and `latency`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/environment.hpp"

namespace halvore::latency_debug {

inline constexpr const char* LATENCY_ENV = "HALVORE_LATENCY_LOG";
inline constexpr const char* LOG_FILTER_ENV = "HALVORE_LOG";

using Fields = std::vector<std::pair<std::string, std::string>>;

// Whether the trace is on right now. Callable from any thread.
bool enabled();
bool enabled(const env::Environment& env);

// Names and values go into the line verbatim: nothing is quoted or escaped.
// When the trace is off, nothing is built.
void log(const Fields& fields);

}  // namespace halvore::latency_debug

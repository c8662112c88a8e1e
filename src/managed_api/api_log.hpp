// The service client's log outlets: its information lines (target
// `halvore-api`) and its timing lines, handed to the timing trace.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvore::managed_api {

using TimingFields = std::vector<std::pair<std::string, std::string>>;

// One record at level Info under the target `halvore-api`.
void halvore_api_log(std::string message);

// Hands one timing line's fields to the timing trace, which writes the line
// "[latency] name=value ..." only while the trace is switched on.
void write_timing_line(const TimingFields& fields);

// Watches every line this module hands to the log or the timing trace (the
// timing fields whether or not the trace is on), so that tests can check
// what would be written. Pass empty functions to stop watching.
struct ApiLogObserver {
  std::function<void(std::string_view message)> info;
  std::function<void(const TimingFields& fields)> timing;
};
void set_api_log_observer(ApiLogObserver observer);

}  // namespace halvore::managed_api

#include "managed_api/api_log.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "app_log/log.hpp"
#include "latency_debug/latency_debug.hpp"

namespace halvore::managed_api {

namespace {

std::mutex observer_mutex;
std::shared_ptr<const ApiLogObserver> observer;

std::shared_ptr<const ApiLogObserver> current_observer() {
  std::lock_guard lock(observer_mutex);
  return observer;
}

// Stand-in for the program's timing trace until it is wired in here: on when
// HALVORE_LATENCY_LOG is "1" or "true" in any letter case (not trimmed).
}  // namespace

void halvore_api_log(std::string message) {
  if (auto obs = current_observer(); obs && obs->info) obs->info(message);
  app_log::info("halvore-api", message);
}

void write_timing_line(const TimingFields& fields) {
  if (auto obs = current_observer(); obs && obs->timing) obs->timing(fields);
  latency_debug::log(fields);
}

void set_api_log_observer(ApiLogObserver obs) {
  std::lock_guard lock(observer_mutex);
  if (!obs.info && !obs.timing) {
    observer.reset();
  } else {
    observer = std::make_shared<const ApiLogObserver>(std::move(obs));
  }
}

}  // namespace halvore::managed_api

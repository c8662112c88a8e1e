/*
 * Passes overlay trace texts to the log when level Debug is admitted.
 */
#include "overlay_debug/overlay_debug.hpp"

#include "app_log/log.hpp"

namespace halvore::overlay_debug {

void log(std::string message) {
  if (app_log::admits(app_log::Level::Debug)) app_log::debug("overlay", message);
}

}  // namespace halvore::overlay_debug

// The overlay trace: decisions about the overlay window and the stealth mode,
// written at level Debug under the target `overlay`. With the log fixed at
// Info these records are dropped; callers still pass their texts.
#pragma once

#include <string>

namespace halvore::overlay_debug {

void log(std::string message);

}  // namespace halvore::overlay_debug

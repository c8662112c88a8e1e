// The screenshot commands: the best window's picture, with or without its
// names, the capture probe and the diagnostic report.
#pragma once

#include "capture/facility.hpp"
#include "lib/dispatcher.hpp"

namespace halvore::capture {

// `facility` must outlive the table (the program passes system_facility()).
void register_capture_commands(CommandTable& table, CaptureFacility& facility);

}  // namespace halvore::capture

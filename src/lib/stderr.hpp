// Plain diagnostic lines on standard error, for the few messages that must be
// seen even when the log file is not open (start-up failures, background
// tasks that failed, an ignored `.env`).
#pragma once

#include <string_view>

namespace halvore {

// One plain line on standard error (a line feed is appended), written in one
// call so that lines from several threads never interleave.
void stderr_line(std::string_view text);

}  // namespace halvore

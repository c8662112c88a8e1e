// UTF-8 checks for texts that come from the system (environment variables,
// file names) and may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace halvore::app_log {

bool is_valid_utf8(std::string_view s);

// The text with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the usual lossy decoding).
std::string to_utf8_lossy(std::string_view s);

}  // namespace halvore::app_log

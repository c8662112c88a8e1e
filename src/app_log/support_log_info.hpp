// Where the log files are, for the support page: `get_support_log_info`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/paths.hpp"

namespace halvore {
class CommandTable;
}

namespace halvore::app_log {

struct SupportLogInfo {
  std::string log_directory;           // display text, invalid UTF-8 replaced
  std::vector<std::string> log_files;  // regular files directly inside, sorted by bytes
};

// {"logDirectory": ..., "logFiles": [...]}, keys in this order.
json::Value to_json(const SupportLogInfo& info);

// Lists the log directory. A directory that does not exist (or is not a
// directory) gives an empty list. Throws std::runtime_error with the
// resolver's or the failing read's text; there is no partial result.
SupportLogInfo get_support_log_info(const paths::Resolved& log_dir);
SupportLogInfo get_support_log_info();  // the program's log directory

// Adds the sync command `get_support_log_info`.
void register_log_commands(CommandTable& table);

}  // namespace halvore::app_log

// The program's log facade. One file target, `halvore.log` in the log
// directory, written at level Info; lines below the level are dropped before
// any formatting work. Each module logs under its own target.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/stderr.hpp"

namespace halvore::app_log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Writes one line "[date][time][target][LEVEL] message" in UTC when `level` is
// at or above the file level. Safe from any thread. Before `init` the line is
// dropped.
void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

// Diagnostic lines on standard error are the base library's.
using ::halvore::stderr_line;

// ---- Set-up -----------------------------------------------------------------

inline constexpr std::string_view LOG_FILE_NAME = "halvore.log";
inline constexpr uint64_t MAX_FILE_SIZE = 10'485'760;  // rotated when larger at start
inline constexpr size_t FILES_KEPT = 7;                // halvore.log and 6 rotated files

// Whether a record of `level` would be written. Nothing is admitted before
// `init`; afterwards Info and above.
bool admits(Level level);

// Opens the log at start-up: creates `log_dir` with its parents, rotates a
// `halvore.log` larger than MAX_FILE_SIZE (the size is compared only here),
// and opens `halvore.log` for appending. Throws std::runtime_error with the
// reason when the directory cannot be created or the file cannot be opened;
// the log then stays closed. `now` names the rotated file.
void init(const std::filesystem::path& log_dir);
void init(const std::filesystem::path& log_dir, std::chrono::system_clock::time_point now);

// Closes the file and admits nothing again.
void shutdown();

// The start-up line "Halvore v{version} starting (linux, log_dir=...)" under
// the target `halvore`; the directory reads "unknown" when it cannot be
// resolved.
void log_startup();

// ---- Formats (exposed for tests) --------------------------------------------

std::string_view level_name(Level level);
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);
// "halvore_YYYY-MM-DD_HH-MM-SS.log" in UTC.
std::string rotated_name(std::chrono::system_clock::time_point when);

}  // namespace halvore::app_log

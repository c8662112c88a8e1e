// Opening the desktop's settings when audio or screen capture does not work:
// each command tries a short list of settings programs and answers null
// whether one started or not (a warning is logged when none did).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.hpp"

namespace halvore::permissions {

// Starts `program` (found through PATH) with `args`, not waited for, with our
// environment. True once the process exists; false when it cannot be found
// or started.
using Launcher = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;

bool spawn_detached(const std::string& program, const std::vector<std::string>& args);

struct Candidate {
  std::string program;
  std::vector<std::string> args;
};

// Tries each candidate in order until one starts; when none does, logs
// `warning` at warning level under `log_target`.
void open_first(const Launcher& launch, std::span<const Candidate> candidates, std::string_view log_target,
                std::string_view warning);

void register_settings_launchers(CommandTable& table, Launcher launch = spawn_detached);

}  // namespace halvore::permissions

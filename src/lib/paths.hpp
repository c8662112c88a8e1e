// Where the program keeps its files, following the XDG base directories:
// each location is the base directory plus the application identifier.
//
//   config dir       $XDG_CONFIG_HOME or ~/.config       (the database)
//   data dir         $XDG_DATA_HOME   or ~/.local/share
//   local data dir   the same as the data dir on Linux   (+ "logs": the log)
//   cache dir        $XDG_CACHE_HOME  or ~/.cache        (embedding model)
//
// An XDG variable counts only when it holds an absolute path (relative ones
// are ignored, as the XDG rules require). The home directory is $HOME when it
// is absolute, else the account's home from the password database. Nothing
// here creates directories or throws.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/environment.hpp"

namespace halvore::paths {

inline constexpr std::string_view APP_IDENTIFIER = "com.torvender.halvore";

// A resolved directory, or the reason why it could not be resolved.
struct Resolved {
  std::optional<std::filesystem::path> path;
  std::string error;  // set when `path` is empty

  explicit operator bool() const { return path.has_value(); }
};

Resolved config_dir();
Resolved data_dir();
Resolved local_data_dir();
Resolved cache_dir();
Resolved log_dir();  // local data dir + "logs"

// The same resolution with the environment and the password-database home
// given by the caller, so that tests need not touch the real ones.
struct Sources {
  env::Environment variables = env::Environment::process();
  std::function<std::optional<std::string>()> account_home;
};
Sources process_sources();

Resolved config_dir(const Sources& from);
Resolved data_dir(const Sources& from);
Resolved local_data_dir(const Sources& from);
Resolved cache_dir(const Sources& from);
Resolved log_dir(const Sources& from);

}  // namespace halvore::paths

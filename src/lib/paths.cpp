#include "lib/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace halvore::paths {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_from(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home(const Environment& env) {
  if (auto p = absolute_from(env.get ? env.get("HOME") : std::nullopt)) return p;
  return absolute_from(env.account_home ? env.account_home() : std::nullopt);
}

// `xdg_var` if absolute, else `home_suffix` under the home directory; then
// the application identifier.
Resolved base_dir(const Environment& env, const char* xdg_var, const char* home_suffix) {
  fs::path base;
  if (auto p = absolute_from(env.get ? env.get(xdg_var) : std::nullopt)) {
    base = *p;
  } else if (auto h = home(env)) {
    base = *h / home_suffix;
  } else {
    return {std::nullopt, std::string("cannot resolve a directory: neither ") + xdg_var +
                              " nor HOME holds an absolute path and the account has no home directory"};
  }
  return {base / std::string(APP_IDENTIFIER), {}};
}

}  // namespace

Environment process_environment() {
  Environment env;
  env.get = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  env.account_home = []() -> std::optional<std::string> {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr) {
      return std::nullopt;
    }
    return std::string(result->pw_dir);
  };
  return env;
}

Resolved config_dir(const Environment& env) { return base_dir(env, "XDG_CONFIG_HOME", ".config"); }
Resolved data_dir(const Environment& env) { return base_dir(env, "XDG_DATA_HOME", ".local/share"); }
Resolved local_data_dir(const Environment& env) { return data_dir(env); }
Resolved cache_dir(const Environment& env) { return base_dir(env, "XDG_CACHE_HOME", ".cache"); }

Resolved log_dir(const Environment& env) {
  Resolved r = local_data_dir(env);
  if (r.path) *r.path /= "logs";
  return r;
}

Resolved config_dir() { return config_dir(process_environment()); }
Resolved data_dir() { return data_dir(process_environment()); }
Resolved local_data_dir() { return local_data_dir(process_environment()); }
Resolved cache_dir() { return cache_dir(process_environment()); }
Resolved log_dir() { return log_dir(process_environment()); }

}  // namespace halvore::paths

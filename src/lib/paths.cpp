/*
 * Resolves the per-user directories by trying sources in a fixed order: the XDG variable, then
 * HOME, then the account's home. The first absolute path wins, and failure comes back as text in
 * Resolved. The overloads without arguments build fresh process sources on each call, so a changed
 * environment can change the answer.
 */
#include "lib/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace halvore::paths {

namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values all give nullopt, so the caller moves on to its next source.
std::optional<fs::path> absolute_from(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home(const Sources& from) {
  if (auto p = absolute_from(from.variables.raw("HOME"))) return p;
  // Reached only when HOME is unusable; an empty account_home function counts as no home.
  return absolute_from(from.account_home ? from.account_home() : std::nullopt);
}

// `xdg_var` if absolute, else `home_suffix` under the home directory; then
// the application identifier.
Resolved base_dir(const Sources& from, const char* xdg_var, const char* home_suffix) {
  fs::path base;
  if (auto p = absolute_from(from.variables.raw(xdg_var))) {
    base = *p;
  } else if (auto h = home(from)) {
    base = *h / home_suffix;
  } else {
    return {std::nullopt, std::string("cannot resolve a directory: neither ") + xdg_var +
                              " nor HOME holds an absolute path and the account has no home directory"};
  }
  // With XDG_CONFIG_HOME unset and HOME=/home/u, base is /home/u/.config and the identifier
  // becomes its last component.
  return {base / std::string(APP_IDENTIFIER), {}};
}

}  // namespace

Sources process_sources() {
  Sources from;
  from.account_home = []() -> std::optional<std::string> {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, hence the fallback size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr) {
      return std::nullopt;
    }
    // Copied because pw_dir points into buf, which is gone after the return.
    return std::string(result->pw_dir);
  };
  return from;
}

Resolved config_dir(const Sources& from) { return base_dir(from, "XDG_CONFIG_HOME", ".config"); }
Resolved data_dir(const Sources& from) { return base_dir(from, "XDG_DATA_HOME", ".local/share"); }
Resolved local_data_dir(const Sources& from) { return data_dir(from); }
Resolved cache_dir(const Sources& from) { return base_dir(from, "XDG_CACHE_HOME", ".cache"); }

Resolved log_dir(const Sources& from) {
  Resolved r = local_data_dir(from);
  if (r.path) *r.path /= "logs";
  return r;
}

Resolved config_dir() { return config_dir(process_sources()); }
Resolved data_dir() { return data_dir(process_sources()); }
Resolved local_data_dir() { return local_data_dir(process_sources()); }
Resolved cache_dir() { return cache_dir(process_sources()); }
Resolved log_dir() { return log_dir(process_sources()); }

}  // namespace halvore::paths

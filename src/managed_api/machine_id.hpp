// The machine identifier sent with every service request: the system's D-Bus
// machine id, else the systemd one, white space trimmed at both ends, else the
// empty text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvore::managed_api {

inline const std::vector<std::string>& default_machine_id_paths() {
  static const std::vector<std::string> paths{"/var/lib/dbus/machine-id", "/etc/machine-id"};
  return paths;
}

// The first of `paths` that can be read gives the identifier (trimmed, even if
// that leaves it empty); none readable gives "".
std::string read_machine_id(const std::vector<std::string>& paths = default_machine_id_paths());

// The same identifier, or none when no path can be read (for callers that
// treat an unreadable identifier differently from an empty one).
std::optional<std::string> try_read_machine_id(const std::vector<std::string>& paths = default_machine_id_paths());

}  // namespace halvore::managed_api

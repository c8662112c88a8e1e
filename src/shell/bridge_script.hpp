#pragma once

#include <string>

namespace halvore::shell {

// The script put into every app page before its own scripts run. It gives the
// page `window.__HALVORE__` {label, invoke, subscribe}; the per-run key that
// it adds to every call stays inside its closure.
std::string bridge_script(const std::string& label, const std::string& key);

}  // namespace halvore::shell

// The shell's own plugin commands: events between windows and the app's
// identity.
#pragma once

#include "lib/dispatcher.hpp"
#include "shell/context.hpp"

namespace halvore::shell {

void register_core_plugins(CommandTable& plugins, const AppContext& context);

}  // namespace halvore::shell

#pragma once

namespace halvore {

// Starts the program: context, plugins, windows and the event loop. Returns
// the process exit code.
int run(int argc, char** argv);

}  // namespace halvore

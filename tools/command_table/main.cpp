// Prints the program's command table (its commands and plugin commands, with
// their argument records) as the command-table dump: one JSON object on
// standard output. It runs the same registration functions as the program's
// start-up, so the dump is the program's own table. Registering opens
// nothing: no display, sound server or session bus is needed.
#include <cstdio>
#include <exception>
#include <iostream>

#include "app/composition.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "shell/assets.hpp"

namespace halvore::shell {

// The tool serves no pages: an empty table stands in for the compiled-in
// front end, so the tool needs neither the front end's build nor its files.
const AssetTable& builtin_assets() {
  static const AssetTable none({}, nullptr);
  return none;
}

}  // namespace halvore::shell

int main(int argc, char** argv) {
  using namespace halvore;
  try {
    App app;
    ProgramState state(app, false, false);
    shell::AppContext context = shell::build_context();
    register_commands(app, state, context, std::vector<std::string>(argv, argv + argc));
    register_setup_plugins(app);
    std::cout << json::dump(describe_tables({&app.commands(), &app.plugins()})) << '\n' << std::flush;
    app.runtime().stop();
  } catch (const std::exception& e) {
    std::cerr << "halvore_command_table: " << e.what() << '\n';
    return 1;
  }
  return std::cout ? 0 : 1;
}

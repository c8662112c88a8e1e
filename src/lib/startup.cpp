/*
 * Runs the program from argument parsing to exit code. Options and context come first, then GTK,
 * then the App with its commands and plugins, and finally the shell, which needs both directories
 * resolved before it is built. Control stays in the shell's run until it returns the exit code;
 * unresolved directories or a missing "main" window end the start with 1.
 */
#include "lib/startup.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app_log/log.hpp"
#include "lib/app.hpp"
#include "lib/paths.hpp"
#include "shell/context.hpp"
#include "shell/core_plugins.hpp"
#include "shell/shell.hpp"

namespace halvore {

namespace {

struct Options {
  bool automation = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
  }
  return o;
}

// "1" and "true" in any letter case switch it on; unset or anything else, such as "yes", is off.
bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && (std::strcmp(v, "1") == 0 || strcasecmp(v, "true") == 0);
}

}  // namespace

int run(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  shell::AppContext context = shell::build_context();

  gtk_init(&argc, &argv);

  App app;
  register_builtin_commands(app.commands());
  shell::register_core_plugins(app.plugins(), context);

  shell::ShellOptions shell_options;
  shell_options.automation = options.automation;
  // One website-data directory serves every window, so local storage
  // survives restarts and is shared between windows.
  auto data = paths::data_dir();
  auto cache = paths::cache_dir();
  if (!data || !cache) {
    // When both fail, only the data directory's reason is printed.
    app_log::stderr_line("Failed to resolve the application directories: " + (data ? cache.error : data.error));
    return 1;
  }
  shell_options.data_dir = (*data.path / "webview").string();
  shell_options.cache_dir = (*cache.path / "webview").string();
  shell_options.console_to_stderr = env_flag("HALVORE_WEBVIEW_CONSOLE");
  shell::Shell shell(app, context, shell_options);

  for (const auto& spec : context.config.windows) shell.create_window(spec);
  if (shell.find_window("main") == nullptr) {
    app_log::stderr_line("Main window not found");
    return 1;
  }
  int code = shell.run(nullptr);
  // Joins the runtime's worker threads while shell, app and context still exist, so none of those
  // threads runs a task during their destruction.
  app.runtime().stop();
  return code;
}

}  // namespace halvore

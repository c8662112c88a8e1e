#include "app/startup.hpp"

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/composition.hpp"
#include "app/dotenv.hpp"
#include "app_log/log.hpp"
#include "db/sql_plugin.hpp"
#include "embedding/local_embedder.hpp"
#include "lib/environment.hpp"
#include "lib/paths.hpp"
#include "overlay_debug/overlay_debug.hpp"
#include "rag/cache_dir.hpp"
#include "shell/context.hpp"
#include "shell/plugins/system_plugins.hpp"
#include "shell/shell.hpp"
#include "shortcuts/shortcuts.hpp"
#include "stealth/stealth.hpp"
#include "updater/updater.hpp"
#include "window/shell_backend.hpp"
#include "window/window.hpp"

namespace halvore {

namespace {

// X11 is loaded at run time so that a desktop without it still starts.
void init_x11_threads() {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  if (x11 == nullptr) return;
  using InitThreads = int (*)();
  if (auto init = reinterpret_cast<InitThreads>(dlsym(x11, "XInitThreads"))) init();
}

[[noreturn]] void fatal(const std::string& message) {
  app_log::stderr_line(message);
  std::exit(1);
}

const char* b(bool v) { return v ? "true" : "false"; }

// SIGTERM and SIGINT end the program like quitting it from the page: the loop
// ends, the database is closed and the log gets its last line. GLib watches
// the signals from the main loop, so the handler runs on the main thread.
struct SignalQuit {
  shell::Shell* shell = nullptr;
  const char* received = nullptr;  // the signal's name once one came
};

void quit_on_signals(SignalQuit& quit) {
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        auto* q = static_cast<SignalQuit*>(data);
        q->received = "SIGTERM";
        q->shell->exit(0);
        return G_SOURCE_CONTINUE;
      },
      &quit);
  g_unix_signal_add(
      SIGINT,
      [](gpointer data) -> gboolean {
        auto* q = static_cast<SignalQuit*>(data);
        q->received = "SIGINT";
        q->shell->exit(0);
        return G_SOURCE_CONTINUE;
      },
      &quit);
}

void prepare_embedding_cache(Runtime& runtime) {
  auto cache = paths::cache_dir();
  if (!cache) return;
  std::filesystem::path dir = *cache.path / rag::MODEL_CACHE_SUBDIR;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    app_log::stderr_line("Failed to create embedding cache directory " + dir.string() + ": " + ec.message());
    return;
  }
  rag::init_cache_dir(dir);
  embedding::start_background_preparation(runtime, embedding::LocalEmbedder::shared(), dir);
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;

  // 1-3: the process itself.
  init_x11_threads();
  dotenv::load();
  auto [stealth_on, stealth_from_env] = stealth::initial_stealth_enabled(env::Environment::process());
  overlay_debug::log(std::string("startup stealth initial=") + b(stealth_on) + " env_override=" + b(stealth_from_env));

  // 4-9: managed state, plugins, the log and the command tables. The process
  // ends without running destructors (see the end of this function), so the
  // state outlives every task the runtime may still run.
  App app;
  ProgramState state(app, stealth_on, stealth_from_env);
  // The log plugin: a log that cannot be opened stops the start like any
  // plugin that fails to come up.
  if (auto log_dir = paths::log_dir()) {
    try {
      app_log::init(*log_dir.path);
    } catch (const std::exception& e) {
      fatal(std::string("error while running application: ") + e.what());
    }
  } else {
    fatal("error while running application: " + log_dir.error);
  }

  // 10: the compiled-in context, on its own thread with an 8 MiB stack.
  shell::AppContext context = shell::build_context();
  register_commands(app, state, context, arguments);

  // 11: plugins come up before any window: the database is migrated here.
  try {
    db::preload(state.sql, context.config.sql_preload);
  } catch (const std::exception& e) {
    fatal(std::string("error while running application: ") + e.what());
  }

  // GTK names every window's WM_CLASS after the program name, and the
  // screenshot search skips windows of class "halvore": our own windows must
  // carry it whatever the executable file is called.
  g_set_prgname("halvore");
  // Pages are painted on the CPU. GPU painting threads hold tens of MiB each
  // in the web process for two small pages that gain nothing from them, and on
  // the software GL of machines without a GPU they crash now and then, which
  // reloads the page. A value the user set wins.
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", /*overwrite=*/0);
  gtk_init(&argc, &argv);
  shell::ShellOptions shell_options;
  shell_options.automation = automation;
  // One website-data directory serves every window, so local storage
  // survives restarts and is shared between windows.
  auto data = paths::data_dir();
  auto cache = paths::cache_dir();
  if (!data || !cache) fatal("error while running application: " + (data ? cache.error : data.error));
  shell_options.data_dir = (*data.path / "webview").string();
  shell_options.cache_dir = (*cache.path / "webview").string();
  shell_options.console_to_stderr = env::Environment::process().is_on("HALVORE_WEBVIEW_CONSOLE");
  shell::Shell shell(app, context, shell_options);
  shell.set_external_link_handler([](const std::string& uri) {
    try {
      shell::open_with_desktop(uri);
    } catch (const shell::OpenError& e) {
      app_log::stderr_line("Failed to open " + uri + ": " + e.what());
    }
  });
  window::ShellBackend windows(shell);
  window::set_backend(&windows);

  // 12: the declared windows, then the setup step in the loop's first turn.
  for (const auto& spec : context.config.windows) shell.create_window(spec);

  auto setup = [&] {
    app_log::log_startup();
    try {
      window::setup_main_window(windows);
    } catch (const std::exception& e) {
      fatal(std::string("Failed to setup main window: ") + e.what());
    }
    // Preparing the local embedding model (a download, the model's load)
    // works beside the pages; it waits for the overlay's first page so that
    // it never competes with it.
    shell.after_first_load("main", [&app] { prepare_embedding_cache(app.runtime()); });
    // The hidden dashboard shares the overlay's web process; it is made once
    // the overlay shows its first page so that it never delays it.
    shell.after_first_load("main", [&windows] {
      if (windows.find("dashboard") != nullptr) return;
      try {
        windows.create_dashboard("/dashboard");
      } catch (const std::exception& e) {
        app_log::stderr_line(std::string("Failed to pre-create dashboard window on startup: ") + e.what());
      }
    });
    // The program an update replaced is kept until its successor runs.
    shell.after_first_load("main", [] { updater::remove_previous_program(shell::current_executable()); });
    try {
      register_setup_plugins(app);
    } catch (const std::exception& e) {
      app_log::stderr_line(std::string("Failed to initialize autostart plugin: ") + e.what());
    }
    try {
      shortcuts::init_global_shortcut_plugin(state.shortcuts);
    } catch (const std::exception& e) {
      fatal(std::string("Failed to initialize global shortcut plugin: ") + e.what());
    }
    try {
      shortcuts::setup_global_shortcuts(state.shortcuts);
    } catch (const std::exception& e) {
      app_log::stderr_line(std::string("Failed to setup global shortcuts: ") + e.what());
    }
    overlay_debug::log("setup: applying initial stealth mode");
    try {
      stealth::apply_stealth_mode(windows, stealth_on);
    } catch (const window::WindowError& e) {
      app_log::stderr_line(std::string("Failed to apply stealth mode: ") + e.what());
      overlay_debug::log(std::string("setup: apply_stealth_mode failed: ") + e.what());
    }
    overlay_debug::log("setup: ensuring main overlay visible");
    window::ensure_main_overlay_visible(windows);
  };
  SignalQuit signal_quit{&shell};
  quit_on_signals(signal_quit);
  int code = shell.run(setup);
  shortcuts::shutdown_global_shortcuts(state.shortcuts);
  window::set_backend(nullptr);
  app.runtime().stop();
  // Connections that a statement still uses close when it ends.
  state.sql.close(std::nullopt);
  app_log::info("halvore", signal_quit.received ? std::string("Halvore exiting on ") + signal_quit.received
                                                : "Halvore exiting (code " + std::to_string(code) + ")");
  // Blocking work may still be running (a request to a peer that never
  // answers has no time-out); end the process here rather than tear down
  // state that such work may still touch.
  app_log::shutdown();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace halvore

/*
 * Wires the program together: long-lived state is built once, then the commands and plugins that
 * work on it are entered in the App's two registries. Handlers receive references or pointers to
 * that state and to the App's event bus and runtime, so both objects have to outlive the
 * registrations. What may not exist yet at registration, such as the shell, is looked up when a
 * call arrives. The autostart plugin is registered by a separate function, which throws when there
 * is no configuration directory.
 */
#include "app/composition.hpp"

#include <filesystem>
#include <stdexcept>

#include "app_log/support_log_info.hpp"
#include "capture/commands.hpp"
#include "capture/x11_capture.hpp"
#include "cloud_stt/stream.hpp"
#include "embedding/commands.hpp"
#include "lib/environment.hpp"
#include "lib/paths.hpp"
#include "lib/version.hpp"
#include "managed_api/commands.hpp"
#include "managed_api/machine_id.hpp"
#include "permissions/launchers.hpp"
#include "provider/deps.hpp"
#include "rag/vector_commands.hpp"
#include "shell/core_plugins.hpp"
#include "shell/plugins/analytics.hpp"
#include "shell/plugins/keychain.hpp"
#include "shell/plugins/system_plugins.hpp"
#include "shell/plugins/window_plugin.hpp"
#include "shell/shell.hpp"
#include "speaker/commands/capture.hpp"
#include "speaker/commands/commands.hpp"
#include "updater/commands.hpp"
#include "wiki/commands.hpp"
#include "window/window.hpp"

namespace halvore {

// The capture_windows callback holds `this` and asks for the stealth state each time it runs, so
// later changes are seen; the object must therefore stay at one address for as long as the
// callback can be called.
ProgramState::ProgramState(App& app, bool stealth_on, bool stealth_from_env)
    : sql(paths::config_dir()),
      stealth(stealth_on, stealth_from_env),
      shortcuts(app.runtime(), shortcuts::program_hooks(app)),
      wiki_watch(wiki::bus_sink(app.events())),
      capture_windows(app, [this] { return stealth::stealth_currently_enabled(stealth); }) {
  db::add_main_database(sql);
}

void register_commands(App& app, ProgramState& state, const shell::AppContext& context,
                       const std::vector<std::string>& arguments) {
  db::register_sql_plugin(app.plugins(), state.sql, &app.runtime());
  shell::register_opener_plugin(app.plugins());
  shell::register_keychain_plugin(app.plugins());
  // Passed as a function, so the machine id is read when the plugin asks for it, not during
  // registration.
  shell::register_analytics_plugin(app.plugins(), [] { return managed_api::read_machine_id(); });
  shell::register_process_plugin(app.plugins(), arguments);
  updater::register_updater_plugin(
      app.plugins(), {&app.events(), &app.runtime(), shell::current_executable(), std::string(version::TEXT),
                      [] { return updater::updater_settings(env::Environment::process()); }});
  shell::register_core_plugins(app.plugins(), context);
  // Gives a null platform when the call carries no app or the app has no shell.
  shell::register_window_plugin(app.plugins(), [](const CallContext& call) -> shell::WindowPlatform* {
    shell::Shell* running = call.app != nullptr ? call.app->shell() : nullptr;
    return running != nullptr ? &running->window_platform() : nullptr;
  });

  register_builtin_commands(app.commands());
  window::register_window_commands(app.commands());
  stealth::register_stealth_commands(app.commands(), state.stealth);
  shortcuts::register_shortcut_commands(app.commands(), state.shortcuts);
  app_log::register_log_commands(app.commands());
  register_speaker_commands(app.commands());
  speaker::register_capture_commands(app.commands(), app, state.audio);
  cloud_stt::register_cloud_stt_commands(app.commands(), app);
  capture::register_capture_commands(app.commands(), capture::system_facility());
  capture::register_area_selection_commands(
      app.commands(), capture::system_facility(), state.capture,
      [&state](const CallContext& call) -> capture::OverlayHost* {
        // The overlay host is offered only while a shell exists; otherwise the handler gets null.
        // The pointer is to the one shared capture_windows in the state, so ownership stays there.
        return call.app != nullptr && call.app->shell() != nullptr ? &state.capture_windows : nullptr;
      });
  permissions::register_settings_launchers(app.commands());
  managed_api::register_service_commands(app.commands(),
                                         {&app.events(), &app.runtime(), {}, std::string(version::TEXT)});
  wiki::register_wiki_commands(app.commands(), app.runtime(), state.wiki_watch, wiki::desktop_file_dialogs());
  embedding::register_embedding_commands(app.commands(), app.runtime(), embedding::LocalEmbedder::shared());
  provider::ProviderDeps provider_deps;
  provider_deps.events = &app.events();
  provider_deps.runtime = &app.runtime();
  provider::register_provider_commands(app.commands(), std::move(provider_deps));
  rag::register_vector_commands(app.commands(), app.runtime());
}

void register_setup_plugins(App& app) {
  auto config = paths::config_dir();
  if (!config) throw std::runtime_error(config.error);
  // The entry goes in a sibling of the configuration directory: /home/u/.config/x leads to
  // /home/u/.config/autostart/, with the identifier plus ".desktop" as the file name.
  shell::register_autostart_plugin(
      app.plugins(), {config.path->parent_path() / "autostart" / (std::string(paths::APP_IDENTIFIER) + ".desktop"),
                      shell::current_executable()});
}

}  // namespace halvore

/*
 * Registers three commands that open desktop settings by starting an external program. Each
 * handler keeps its launcher, candidate list, log target and warning; a call walks the list
 * through open_first until one start succeeds, then answers null. The lists and texts have static
 * lifetime, which the handlers rely on because they hold only views of them.
 */
#include "permissions/launchers.hpp"

#include <glib.h>

#include <memory>

#include "app_log/log.hpp"

namespace halvore::permissions {

namespace {

// The audio launchers belong to the audio commands and log under their target.
constexpr std::string_view AUDIO_TARGET = "halvore_lib::speaker::commands";
constexpr std::string_view PERMISSIONS_TARGET = "halvore_lib::permissions";

const Candidate SOUND_SETTINGS[] = {{"pavucontrol", {}}, {"gnome-control-center", {"sound"}}};
const Candidate PRIVACY_SETTINGS[] = {{"gnome-control-center", {"privacy"}}, {"gnome-control-center", {}}};

// The launcher is taken by value, so the coroutine's frame owns a copy and does not depend on the
// handler that made it.
asio::awaitable<json::Value> open_settings(Launcher launch, std::span<const Candidate> candidates,
                                           std::string_view target, std::string_view warning) {
  open_first(launch, candidates, target, warning);
  co_return nullptr;
}

void add_launcher(CommandTable& table, std::string name, const Launcher& launch, std::span<const Candidate> candidates,
                  std::string_view target, std::string_view warning) {
  table.add_async(std::move(name), [launch, candidates, target, warning](CallContext) {
    return open_settings(launch, candidates, target, warning);
  });
}

}  // namespace

bool spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // Borrows the strings of `program` and `args`, which outlive the call, and ends with a null
  // pointer as GLib requires. The const_casts only satisfy GLib's signature.
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself: nothing is left
  // behind when the program ends.
  const gboolean ok =
      g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return ok != FALSE;
}

void open_first(const Launcher& launch, std::span<const Candidate> candidates, std::string_view log_target,
                std::string_view warning) {
  for (const Candidate& c : candidates) {
    // True means that a process started, not that it showed the right page: once pavucontrol
    // starts, gnome-control-center is not tried.
    if (launch(c.program, c.args)) return;
  }
  app_log::warn(log_target, warning);
}

void register_settings_launchers(CommandTable& table, Launcher launch) {
  add_launcher(table, "request_system_audio_access", launch, SOUND_SETTINGS, AUDIO_TARGET,
               "Failed to open audio settings on Linux");
  add_launcher(table, "request_microphone_access", launch, SOUND_SETTINGS, AUDIO_TARGET,
               "Failed to open microphone settings on Linux");
  add_launcher(table, "request_screen_capture_settings", launch, PRIVACY_SETTINGS, PERMISSIONS_TARGET,
               "Failed to open screen capture settings on Linux");
}

}  // namespace halvore::permissions

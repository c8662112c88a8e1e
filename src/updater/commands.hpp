// The updater plugin: `plugin:updater|check` asks the configured update
// endpoint for a newer version; `plugin:updater|download_and_install`
// downloads the found build, reports its progress on the page's channel,
// verifies its minisign signature and replaces the program file.
//
// Progress reaches the page as the event UPDATER_PROGRESS_EVENT with
// {"channel": <the page's channel id>, "event": "Started"|"Progress"|"Finished", "data": {...}}.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "updater/updater.hpp"

namespace halvore::updater {

inline constexpr std::string_view UPDATER_PROGRESS_EVENT = "updater-download-progress";

struct UpdaterDeps {
  EventBus* events = nullptr;
  Runtime* runtime = nullptr;
  std::filesystem::path program;  // the file an installation replaces
  std::string current_version;
  std::function<UpdaterSettings()> settings;  // read anew at every call
};

void register_updater_plugin(CommandTable& plugins, UpdaterDeps deps);

}  // namespace halvore::updater

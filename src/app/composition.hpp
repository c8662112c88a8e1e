// The composition root: the program's long-lived state and the one place that
// registers every command and plugin command. The program's start-up and the
// command-table tools use the same functions, so the table they see is the
// program's own.
#pragma once

#include <string>
#include <vector>

#include "capture/area_selection.hpp"
#include "db/sql_plugin.hpp"
#include "lib/app.hpp"
#include "shell/context.hpp"
#include "shortcuts/shortcuts.hpp"
#include "speaker/audio_state.hpp"
#include "stealth/stealth.hpp"
#include "wiki/folder_watch.hpp"
#include "window/capture_overlays.hpp"

namespace halvore {

// State that commands act on, made once at start and alive until the process
// ends. Made before the application handle's users run: a capture task may
// use the audio state until the runtime stops.
struct ProgramState {
  ProgramState(App& app, bool stealth_on, bool stealth_from_env);

  speaker::AudioState audio;
  db::SqlPlugin sql;
  stealth::StealthState stealth;
  shortcuts::ShortcutContext shortcuts;
  // The one watched wiki folder; its reports go out on the event bus.
  wiki::FolderWatch wiki_watch;
  // The open area selection and the windows it is made of.
  capture::CaptureState capture;
  window::ShellOverlayHost capture_windows;
};

// Every command of the program and every plugin command except those that
// come up in the setup step. `arguments` are the program's own, for restart.
void register_commands(App& app, ProgramState& state, const shell::AppContext& context,
                       const std::vector<std::string>& arguments);

// The plugins that come up in the setup step, once the windows exist: the
// login autostart entry. Throws std::exception with the reason.
void register_setup_plugins(App& app);

}  // namespace halvore

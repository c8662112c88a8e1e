// The commands of the wiki folder: the two choosers, the listing and reading
// of markdown files, and the folder watch.
#pragma once

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "wiki/dialogs.hpp"
#include "wiki/folder_watch.hpp"

namespace halvore::wiki {

// The choosers and the watch commands are answered on the main thread (a
// chooser keeps the main loop turning while it waits for the user). The
// listing and the reads walk and read files of any size, so they run on the
// runtime's blocking pool and leave the main thread free.
void register_wiki_commands(CommandTable& table, Runtime& runtime, FolderWatch& watch, FileDialogs& dialogs);

}  // namespace halvore::wiki

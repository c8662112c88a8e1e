// The two choosers of the wiki: a folder, or several markdown files. The
// desktop's dialogs sit behind `FileDialogs` so the commands are tested with a
// fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace halvore::wiki {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen folder's path as bytes; nullopt when cancelled or when the
  // dialog failed in any way.
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
  // The chosen files' paths as bytes, in the dialog's order; nullopt when
  // cancelled or failed. `patterns` are glob patterns such as "*.md".
  virtual std::optional<std::vector<std::string>> pick_files(const std::string& title, const std::string& filter_name,
                                                             const std::vector<std::string>& patterns) = 0;
};

// The desktop's file chooser: the desktop portal's when one runs on the
// session bus, else GTK's own. Blocks the calling (main) thread until the
// user closes it, while the main loop keeps serving windows.
FileDialogs& desktop_file_dialogs();

// The commands: the folder as text (invalid UTF-8 as U+FFFD) or null; the
// files as texts, [] when cancelled.
json::Value pick_wiki_folder(FileDialogs& dialogs);
std::vector<std::string> pick_wiki_markdown_files(FileDialogs& dialogs);

}  // namespace halvore::wiki

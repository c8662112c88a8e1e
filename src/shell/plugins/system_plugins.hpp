// Plugins that reach the desktop: the opener of addresses, the autostart
// entry and the restart of the program.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"

namespace halvore::shell {

// The running program's own file.
std::string current_executable();

// The desktop could not open an address; the text says why.
class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands an address to the desktop's default handler (no shell involved).
// Throws OpenError with the desktop's reason.
void open_with_desktop(const std::string& uri);

void register_opener_plugin(CommandTable& plugins);

// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
struct Autostart {
  std::filesystem::path entry;
  std::string exec_path;

  void enable() const;   // throws CommandError
  void disable() const;  // throws CommandError
  bool is_enabled() const;
};
// The quoted Exec value of a desktop entry for `program`.
std::string desktop_exec_quote(const std::string& program);

void register_autostart_plugin(CommandTable& plugins, Autostart autostart);

// Restart: start the program again with the arguments it was given, then end
// this process.
void register_process_plugin(CommandTable& plugins, std::vector<std::string> argv);

}  // namespace halvore::shell

// Our webview shell over GTK 3 and WebKitGTK: windows made from declarations,
// the app's own URL scheme serving the compiled-in assets, commands from pages
// answered through the dispatchers, and events delivered to every window in
// emission order. The GTK and WebKit side stays inside src/shell
// (shell/shell_gtk.hpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "shell/context.hpp"
#include "shell/origin.hpp"
#include "shell/window.hpp"

namespace halvore::shell {

class WindowPlatform;

struct ShellOptions {
  bool automation = false;  // accept a WebDriver session
  std::string data_dir;     // website data (local storage) for all windows
  std::string cache_dir;
  bool console_to_stderr = false;  // page console messages on standard error
};

class Shell {
 public:
  // Must be created on the main thread after gtk_init.
  Shell(App& app, const AppContext& context, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  App& app();
  const AppContext& context() const;

  Window* create_window(const WindowSpec& spec);
  Window* find_window(std::string_view label) const;
  std::vector<Window*> windows() const;
  void destroy_window(std::string_view label);
  // Runs `fn` on the main thread once window `label` has finished loading its
  // first page (at once, queued, when it already has). Nothing runs when the
  // window does not exist or goes away first.
  void after_first_load(std::string_view label, std::function<void()> fn);

  // Runs the main loop; `setup` runs once in its first iteration. Returns the
  // exit code given to `exit`.
  int run(std::function<void()> setup);
  void exit(int code);

  // Where links and window.open calls to outside addresses go (the opener);
  // nothing when unset.
  void set_external_link_handler(std::function<void(const std::string&)> handler);
  // Hands a web, mail or phone address to that handler; drops anything else.
  void open_external(const std::string& uri);

  // The window system as the window plugin sees it.
  WindowPlatform& window_platform();

  // The shell's state, defined in shell/shell_gtk.hpp for the shell's own
  // files.
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvore::shell

/*
 * Carries out what pages ask of the desktop: opening an address, showing the folder of a file,
 * starting with the session and restarting the program. Both opener commands launch through GIO
 * and turn its `OpenError` into a `CommandError` that names the address or path. The autostart
 * state is held in no variable: it is the presence of one desktop entry file, which the three
 * commands write, remove or look for. A restart spawns the new process first and only then queues
 * the exit of this one.
 */
#include "shell/plugins/system_plugins.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "lib/app.hpp"
#include "shell/access_rules.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"

namespace halvore::shell {

namespace {

// One matching rule is enough, and an empty list refuses every address.
bool allowed_by(const std::vector<std::string>& rules, const std::string& address) {
  for (const auto& p : rules) {
    if (address_matches(p, address)) return true;
  }
  return false;
}

struct OpenUrlArgs {
  std::string url;
  std::optional<std::string> with;  // read, not used: the desktop's default handler opens it
  static constexpr std::string_view record_name = "OpenUrlArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("url", &OpenUrlArgs::url), json::field("with", &OpenUrlArgs::with)};
  }
};

// One absolute path or a list of them.
struct RevealItemArgs {
  // Kept as raw JSON because a page may send either form; the handler looks at its type.
  json::Value path;
  static constexpr std::string_view record_name = "RevealItemArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("path", &RevealItemArgs::path)}; }
};

}  // namespace

std::string current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("halvore") : p.string();
}

void open_with_desktop(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return;
  // The message belongs to the error, so it is copied before the error is freed.
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  throw OpenError(text);
}

void register_opener_plugin(CommandTable& plugins) {
  plugins.add_sync<OpenUrlArgs>("plugin:opener|open_url", [](CallContext& c, const OpenUrlArgs& a) -> json::Value {
    const std::string& url = a.url;
    // This check must stay ahead of the launch: `open_with_desktop` applies no rules of its own.
    // The rules come with the call.
    if (!allowed_by(c.address_rules, url)) throw CommandError("Not allowed to open url " + url);
    try {
      open_with_desktop(url);
    } catch (const OpenError& e) {
      throw CommandError("Failed to open " + url + ": " + e.what());
    }
    return nullptr;
  });
  plugins.add_sync<RevealItemArgs>("plugin:opener|reveal_item_in_dir",
                                   [](CallContext&, const RevealItemArgs& a) -> json::Value {
                                     std::vector<std::string> paths;
                                     const json::Value& v = a.path;
                                     if (v.is_string()) {
                                       paths.push_back(v.get<std::string>());
                                     } else {
                                       // Anything but a string has to read as a list of strings;
                                       // an empty list opens nothing and answers null.
                                       paths = json::read<std::vector<std::string>>(v);
                                     }
                                     for (const auto& p : paths) {
                                       std::filesystem::path path(p);
                                       if (!path.is_absolute()) throw CommandError("Path must be absolute: " + p);
                                       // The parent folder is opened, not the item:
                                       // "/home/u/a.txt" opens "/home/u". A trailing slash
                                       // matters, so "/home/u/" opens "/home/u" while "/home/u"
                                       // opens "/home".
                                       std::string dir = path.parent_path().string();
                                       gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, nullptr);
                                       if (uri == nullptr) throw CommandError("Invalid path: " + p);
                                       std::string text(uri);
                                       g_free(uri);
                                       try {
                                         open_with_desktop(text);
                                       } catch (const OpenError& e) {
                                         throw CommandError("Failed to reveal " + p + ": " + e.what());
                                       }
                                     }
                                     return nullptr;
                                   });
}

std::string desktop_exec_quote(const std::string& program) {
  // Desktop entries quote arguments with double quotes and escape ", `, $
  // and \ inside them; % is doubled because the Exec key expands it.
  std::string out = "\"";
  // Each special character gets its prefix just before it and is then copied itself: /opt/my
  // app/50% becomes "/opt/my app/50%%", where the quotes keep the space inside one argument.
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

void Autostart::enable() const {
  std::error_code ec;
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) throw CommandError("Failed to create autostart directory: " + ec.message());
  std::string tmp = entry.string() + ".tmp";
  {
    // The text goes to a file beside the entry, which is then renamed over it, so the entry itself
    // is never open for writing. The inner block closes the stream, flushing its buffer, before
    // the rename.
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Halvore\nComment=Halvore startup script\nExec="
        << desktop_exec_quote(exec_path) << "\nStartupNotify=false\nTerminal=false\n";
    if (!out) throw CommandError("Failed to write autostart entry: " + tmp);
  }
  std::filesystem::rename(tmp, entry, ec);
  if (ec) throw CommandError("Failed to write autostart entry: " + ec.message());
}

void Autostart::disable() const {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry, ec);
  if (ec) throw CommandError("Failed to remove autostart entry: " + ec.message());
}

bool Autostart::is_enabled() const { return std::filesystem::exists(entry); }

void register_autostart_plugin(CommandTable& plugins, Autostart autostart) {
  plugins.add_sync("plugin:autostart|enable", [autostart](CallContext&) -> json::Value {
    autostart.enable();
    return nullptr;
  });
  plugins.add_sync("plugin:autostart|disable", [autostart](CallContext&) -> json::Value {
    autostart.disable();
    return nullptr;
  });
  plugins.add_sync("plugin:autostart|is_enabled",
                   [autostart](CallContext&) -> json::Value { return autostart.is_enabled(); });
}

void register_process_plugin(CommandTable& plugins, std::vector<std::string> argv) {
  // The program's path as it is now: once an update has replaced the file,
  // the running process's own link names the old, deleted one.
  plugins.add_sync("plugin:process|restart", [argv, exe = current_executable()](CallContext& c) -> json::Value {
    std::vector<gchar*> args;
    args.push_back(const_cast<gchar*>(exe.c_str()));
    // The first argument is replaced by the resolved path and the rest are passed on: {"halvore",
    // "--x"} becomes {exe, "--x", null}. The pointers refer to strings captured by the handler, so
    // they stay valid through the spawn.
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<gchar*>(argv[i].c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw CommandError("Failed to restart: " + text);
    }
    // Reached only after a successful spawn; when that fails, the throw above leaves this process
    // running. The exit is posted because it ends the GTK main loop, which belongs to the main
    // thread.
    if (c.app != nullptr && c.app->shell() != nullptr) {
      Shell* shell = c.app->shell();
      post_to_main([shell] { shell->exit(0); });
    }
    return nullptr;
  });
}

}  // namespace halvore::shell

// The desktop's file choosers. The desktop portal's FileChooser is asked
// directly over the session bus when the portal runs (GTK 3 itself only uses
// it inside sandboxes); otherwise GTK's native chooser is shown. Every problem
// ends as a cancel.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <random>

#include "lib/text.hpp"
#include "wiki/dialogs.hpp"

namespace halvore::wiki {

namespace {

// Unavailable and Cancelled are kept apart because only the first makes choose() go on to the GTK
// dialog; a user who cancels must not be shown a second one.
struct Choice {
  enum class State { Unavailable, Cancelled, Chosen } state = State::Unavailable;
  std::vector<std::string> paths;
};

// unique_ptr runs no deleter for a null pointer, so the results of failed calls can be wrapped
// without a test.
struct UnrefObject {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct FreeError {
  void operator()(GError* e) const { g_error_free(e); }
};
struct UnrefVariant {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, UnrefVariant>;

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";

// Waits for the portal's Response signal on one request object.
struct PortalWait {
  GMainLoop* loop = nullptr;
  bool answered = false;
  // Any value but 0 counts as a cancel, so a response that was never filled in cannot pass for a
  // choice.
  guint32 response = 2;
  std::vector<std::string> paths;
};

// Runs from the main context while portal_choose waits, and writes into the PortalWait on that
// function's stack. That is why portal_choose, once subscribed, unsubscribes before each return.
void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer data) {
  auto* wait = static_cast<PortalWait*>(data);
  if (wait->answered) return;
  wait->answered = true;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &wait->response, &results);
  if (wait->response == 0 && results != nullptr) {
    // Null when `uris` is missing or of another type; the response then stays 0 with no paths, a
    // case the callers have to handle.
    VariantPtr uris(g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY));
    if (uris) {
      gsize n = 0;
      // Only the array is ours; the strings belong to `uris`, so the array is freed alone and
      // `uris` has to live through the loop.
      const gchar** list = g_variant_get_strv(uris.get(), &n);
      for (gsize i = 0; i < n; ++i) {
        // Decodes escapes, such as `%20` to a space, and gives null for a URI that is not a local
        // file; such entries are dropped.
        if (gchar* path = g_filename_from_uri(list[i], nullptr, nullptr)) {
          wait->paths.emplace_back(path);
          g_free(path);
        }
      }
      g_free(list);
    }
  }
  if (results != nullptr) g_variant_unref(results);
  g_main_loop_quit(wait->loop);
}

// Subscribes first, then calls OpenFile, then runs a nested main loop until the signal handler
// quits it. A return before OpenFile has succeeded leaves the state Unavailable.
Choice portal_choose(const std::string& title, bool directory, bool multiple, const std::string& filter_name,
                     const std::vector<std::string>& patterns) {
  Choice choice;
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, UnrefObject> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, FreeError> error(raw_error);
  if (!bus) return choice;

  // Asks only whether the name has an owner, which does not start the portal. A failed or
  // timed-out call leaves `running` false and leads to GTK.
  VariantPtr owner(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", PORTAL_NAME), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  gboolean running = FALSE;
  if (owner) g_variant_get(owner.get(), "(b)", &running);
  if (!running) return choice;

  // The request object's path is known before the call, so the answer cannot
  // arrive before we listen for it.
  std::string sender = g_dbus_connection_get_unique_name(bus.get());
  // The portal derives the path from the caller's unique name in the same way: `:1.42` becomes
  // `1_42`.
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  // A fresh token per call keeps the answer to another request from matching this path.
  const std::string token = "halvore" + std::to_string(std::random_device{}());
  const std::string request_path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

  PortalWait wait;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  wait.loop = loop.get();
  guint subscription = g_dbus_connection_signal_subscribe(bus.get(), PORTAL_NAME, "org.freedesktop.portal.Request",
                                                          "Response", request_path.c_str(), nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(multiple));
  g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(directory));
  // Builds a list with one filter, for instance (`Markdown`, [(0, `*.md`), (0, `*.MD`)]), where 0
  // marks a glob pattern. Without patterns the option is left out.
  if (!patterns.empty()) {
    GVariantBuilder rules;
    g_variant_builder_init(&rules, G_VARIANT_TYPE("a(us)"));
    for (const auto& p : patterns) g_variant_builder_add(&rules, "(us)", 0u, p.c_str());
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    g_variant_builder_add(&filters, "(s@a(us))", filter_name.c_str(), g_variant_builder_end(&rules));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
  }
  // The reply only names the request object; the user's choice comes later by signal, so the 30
  // second limit does not bound the time spent in the dialog.
  VariantPtr handle(g_dbus_connection_call_sync(
      bus.get(), PORTAL_NAME, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser", "OpenFile",
      g_variant_new("(ssa{sv})", "", title.c_str(), &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000,
      nullptr, nullptr));
  if (!handle) {
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    return choice;  // no file chooser behind the portal: GTK's own then
  }
  const gchar* returned = nullptr;
  // `&o` borrows the text from `handle`, which has to stay alive while `returned` is used.
  g_variant_get(handle.get(), "(&o)", &returned);
  if (request_path != returned) {
    // An older portal that ignores handle_token answers on its own path.
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    subscription = g_dbus_connection_signal_subscribe(bus.get(), PORTAL_NAME, "org.freedesktop.portal.Request",
                                                      "Response", returned, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_portal_response, &wait, nullptr);
  }
  // Running a loop forgets an earlier quit, so starting it after the answer would wait without
  // end.
  if (!wait.answered) g_main_loop_run(loop.get());
  g_dbus_connection_signal_unsubscribe(bus.get(), subscription);

  choice.state = wait.response == 0 ? Choice::State::Chosen : Choice::State::Cancelled;
  choice.paths = std::move(wait.paths);
  return choice;
}

Choice gtk_choose(const std::string& title, bool directory, bool multiple, const std::string& filter_name,
                  const std::vector<std::string>& patterns) {
  // Starts as Cancelled, not Unavailable, because there is no chooser left to fall back on.
  Choice choice{Choice::State::Cancelled, {}};
  if (gdk_display_get_default() == nullptr) return choice;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), nullptr, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (!patterns.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filter_name.c_str());
    for (const auto& p : patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    choice.state = Choice::State::Chosen;
    // Both the list and its strings belong to the caller: each string is freed once copied, the
    // list afterwards.
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
      choice.paths.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  g_object_unref(dialog);
  return choice;
}

Choice choose(const std::string& title, bool directory, bool multiple, const std::string& filter_name,
              const std::vector<std::string>& patterns) {
  Choice c = portal_choose(title, directory, multiple, filter_name, patterns);
  if (c.state == Choice::State::Unavailable) c = gtk_choose(title, directory, multiple, filter_name, patterns);
  return c;
}

class DesktopFileDialogs : public FileDialogs {
 public:
  std::optional<std::string> pick_folder(const std::string& title) override {
    Choice c = choose(title, true, false, {}, {});
    // A choice can come without paths, for instance when no URI was a local file; the test keeps
    // front() off an empty vector.
    if (c.state != Choice::State::Chosen || c.paths.empty()) return std::nullopt;
    return c.paths.front();
  }
  std::optional<std::vector<std::string>> pick_files(const std::string& title, const std::string& filter_name,
                                                     const std::vector<std::string>& patterns) override {
    Choice c = choose(title, false, true, filter_name, patterns);
    // A choice without local files gives an empty list, not nullopt; pick_wiki_markdown_files
    // answers [] to both.
    if (c.state != Choice::State::Chosen) return std::nullopt;
    return c.paths;
  }
};

}  // namespace

FileDialogs& desktop_file_dialogs() {
  // Built on the first call and kept until the program exits, so callers may hold on to the
  // reference.
  static DesktopFileDialogs dialogs;
  return dialogs;
}

json::Value pick_wiki_folder(FileDialogs& dialogs) {
  std::optional<std::string> folder;
  // An exception from a FileDialogs implementation counts as a cancel and is answered with null.
  try {
    folder = dialogs.pick_folder("Choose wiki folder");
  } catch (const std::exception&) {
    folder.reset();
  }
  if (!folder) return nullptr;
  return text::utf8_lossy(*folder);
}

std::vector<std::string> pick_wiki_markdown_files(FileDialogs& dialogs) {
  std::optional<std::vector<std::string>> files;
  try {
    // Patterns are matched by letter case, so `Notes.MD` needs its own entry beside `*.md`.
    files = dialogs.pick_files("Choose markdown files", "Markdown", {"*.md", "*.MD", "*.markdown", "*.MARKDOWN"});
  } catch (const std::exception&) {
    files.reset();
  }
  std::vector<std::string> texts;
  if (files)
    for (const auto& f : *files) texts.push_back(text::utf8_lossy(f));
  return texts;
}

}  // namespace halvore::wiki

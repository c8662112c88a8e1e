/*
 * Binds the wiki commands to the functions that carry them out. Commands registered with add_sync
 * produce their JSON answer inside the handler, while those registered with add_async move their
 * arguments into a job for on_blocking_pool, which awaits it and converts the result. The handlers
 * capture `runtime`, `watch` and `dialogs` by reference, so these have to stay alive as long as
 * the table can call them.
 */
#include "wiki/commands.hpp"

#include <string>
#include <vector>

#include "wiki/wiki_files.hpp"

namespace halvore::wiki {

namespace {

struct FolderArgs {
  std::string path;
  static constexpr std::string_view record_name = "WikiFolderArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("path", &FolderArgs::path)}; }
};

struct ReadFilesArgs {
  std::string path;
  std::vector<std::string> relative_paths;
  static constexpr std::string_view record_name = "ReadWikiFilesArgs";
  // The JSON key is `relativePaths`, not the member's name, so renaming the member leaves the
  // command's interface as it is.
  static constexpr auto record_fields() {
    return std::tuple{json::field("path", &ReadFilesArgs::path),
                      json::field("relativePaths", &ReadFilesArgs::relative_paths)};
  }
};

struct ReadAbsoluteArgs {
  std::vector<std::string> paths;
  static constexpr std::string_view record_name = "ReadWikiFilesAbsoluteArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("paths", &ReadAbsoluteArgs::paths)}; }
};

// Runs `job` on the blocking pool and answers its result as JSON. A
// CommandError of the job is the command's error text.
template <class Job>
asio::awaitable<json::Value> on_blocking_pool(Runtime& runtime, Job job) {
  // The by-value parameter keeps the job in the coroutine's frame until it is handed on. The
  // conversion to JSON follows the await and is not part of the job.
  co_return json::write(co_await runtime.blocking(std::move(job)));
}

}  // namespace

void register_wiki_commands(CommandTable& table, Runtime& runtime, FolderWatch& watch, FileDialogs& dialogs) {
  table.add_sync("pick_wiki_folder", [&dialogs](CallContext&) { return pick_wiki_folder(dialogs); });
  table.add_sync("pick_wiki_markdown_files",
                 [&dialogs](CallContext&) { return json::write(pick_wiki_markdown_files(dialogs)); });

  // The path is moved into the job because `args` is gone once this handler has returned the
  // awaitable, which may be before the job runs.
  table.add_async<FolderArgs>("list_wiki_folder_paths", [&runtime](CallContext, FolderArgs args) {
    return on_blocking_pool(runtime, [path = std::move(args.path)] { return list_wiki_folder_paths(path); });
  });
  table.add_async<FolderArgs>("scan_wiki_folder", [&runtime](CallContext, FolderArgs args) {
    return on_blocking_pool(runtime, [path = std::move(args.path)] { return scan_wiki_folder(path); });
  });
  table.add_async<ReadFilesArgs>("read_wiki_files", [&runtime](CallContext, ReadFilesArgs args) {
    return on_blocking_pool(runtime,
                            [args = std::move(args)] { return read_wiki_files(args.path, args.relative_paths); });
  });
  table.add_async<ReadAbsoluteArgs>("read_wiki_files_absolute", [&runtime](CallContext, ReadAbsoluteArgs args) {
    return on_blocking_pool(runtime, [paths = std::move(args.paths)] { return read_wiki_files_absolute(paths); });
  });

  // start throws when it cannot set up the watch, so a null answer means that the new watch is in
  // place.
  table.add_sync<FolderArgs>("start_wiki_folder_watch", [&watch](CallContext&, const FolderArgs& args) {
    watch.start(args.path);
    return json::Value(nullptr);
  });
  table.add_sync("stop_wiki_folder_watch", [&watch](CallContext&) {
    watch.stop();
    return json::Value(nullptr);
  });
}

}  // namespace halvore::wiki

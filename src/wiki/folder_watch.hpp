// Folder sync: at most one watched wiki folder; created or changed markdown
// files under it are reported in batches as `wiki-folder-changed` events.
//
// A watch has its own thread that turns the watcher's events into reports: the
// first markdown change opens a 750 ms window, then every further event (of
// any file) found queued, or arriving within 100 ms of the last one taken,
// joins the same report. A stop or a new start closes the old watch's queue;
// its thread still sends what it had collected, then ends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/events.hpp"
#include "lib/json.hpp"
#include "lib/poison_mutex.hpp"

namespace halvore::wiki {

inline constexpr std::string_view WIKI_FOLDER_CHANGED = "wiki-folder-changed";

struct WikiFolderChangedPayload {
  std::vector<std::string> paths;  // relative, "/" separators, sorted, no repeats, never empty
};

// Where reports go. The program emits on its event bus (`bus_sink`); tests
// record them.
using EventSink = std::function<void(std::string_view name, const json::Value& payload)>;
EventSink bus_sink(EventBus& bus);

class InotifyWatcher;
struct WatchQueue;

// The one watch slot of the program (created once, shared by the two
// commands).
class FolderWatch {
 public:
  explicit FolderWatch(EventSink sink);
  // Stops the watch and waits for report threads to finish.
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // `start_wiki_folder_watch`: trims `path`; a path that is not a folder fails
  // with "Not a directory: {}" and leaves a running watch alone; otherwise the
  // running watch is replaced. Other texts: "Watcher lock failed: {}",
  // "Failed to create folder watcher: {}", "Failed to watch {}: {}" (after
  // those nothing is watched). Throws CommandError.
  void start(const std::string& path);
  // `stop_wiki_folder_watch`: ends the watch if there is one.
  void stop();

  bool watching();

  // For tests: make the next lock holder see a failed predecessor.
  void poison_for_test() { slot_.poison_for_test(); }

 private:
  struct Active {
    std::unique_ptr<InotifyWatcher> watcher;
    std::shared_ptr<WatchQueue> queue;
  };
  struct Reporter {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  static void close(Active& active);
  void reap_finished_reporters();

  EventSink sink_;
  PoisonMutex<std::optional<Active>> slot_;
  std::mutex reporters_mutex_;
  std::vector<Reporter> reporters_;
};

// The report thread's filter: what one watcher event adds to a report. Paths
// count when the event is a creation or modification and the path is a
// markdown regular file now (links followed) under `root`.
struct FsEvent;
void collect_changed_paths(const std::string& root, const FsEvent& event, std::vector<std::string>& pending);

}  // namespace halvore::wiki

namespace halvore::json {
template <>
struct Record<wiki::WikiFolderChangedPayload> {
  static constexpr std::string_view name = "WikiFolderChangedPayload";
  static constexpr auto fields = std::tuple{field("paths", &wiki::WikiFolderChangedPayload::paths)};
};
}  // namespace halvore::json

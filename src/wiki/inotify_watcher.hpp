// A recursive folder watcher on Linux inotify: one watch per folder under the
// root, folders that appear later included, symbolic links to folders followed
// (each folder watched once, so link loops end). Events go to a handler on the
// watcher's own thread until the watcher is destroyed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvore::wiki {

struct FsEvent {
  enum class Kind { Create, Modify, Remove, Access, Other };
  Kind kind = Kind::Other;
  std::vector<std::string> paths;  // bytes, each the watched root's text followed by the rest
};

class InotifyWatcher {
 public:
  using Handler = std::function<void(FsEvent)>;

  // Throws std::runtime_error with the system's text when inotify cannot be
  // set up.
  explicit InotifyWatcher(Handler handler);
  // Stops the thread; the handler is not called after this returns.
  ~InotifyWatcher();
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  // Watches `root` and every folder below it, then starts delivering events.
  // Throws std::runtime_error with the system's text when the root itself
  // cannot be watched; folders below it that cannot be watched are skipped.
  void watch_recursive(const std::string& root);

 private:
  struct Folder {
    std::string path;
    dev_t dev;
    ino_t ino;
  };

  void run();
  void handle_buffer(const char* data, size_t len);
  // Watches `dir` and the folders below it. With `files` set, the regular
  // files met on the way are added to it (files of a folder that appeared
  // after its parent was watched, which no event will name).
  void add_tree(const std::string& dir, std::vector<std::string>* files);
  // Watches one folder; -1 when that fails. Keeps the path of a folder that
  // moved inside the tree current.
  int add_folder(const std::string& path, dev_t dev, ino_t ino);

  Handler handler_;
  int fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::string root_;
  // Touched by watch_recursive before the thread starts, then by the thread only.
  std::map<int, Folder> folders_;
  std::set<std::pair<dev_t, ino_t>> watched_;
};

}  // namespace halvore::wiki

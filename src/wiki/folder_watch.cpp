#include "wiki/folder_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "lib/dispatcher.hpp"
#include "wiki/inotify_watcher.hpp"
#include "wiki/wiki_files.hpp"

namespace halvore::wiki {

// Unbounded first-in first-out queue from the watcher's thread to the report
// thread. Closing it lets the receiver take what is left, then tells it the
// watch is over.
struct WatchQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<FsEvent> events;
  bool closed = false;

  void push(FsEvent event) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      events.push_back(std::move(event));
    }
    ready.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }
  // Waits for an event; nullopt once the queue is closed and empty.
  std::optional<FsEvent> pop() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return closed || !events.empty(); });
    return take();
  }
  std::optional<FsEvent> try_pop() {
    std::lock_guard lock(mutex);
    return take();
  }

 private:
  std::optional<FsEvent> take() {
    if (events.empty()) return std::nullopt;
    FsEvent e = std::move(events.front());
    events.pop_front();
    return e;
  }
};

namespace {

constexpr auto FIRST_WAIT = std::chrono::milliseconds(750);
constexpr auto FOLLOWING_WAIT = std::chrono::milliseconds(100);
constexpr const char* POISONED = "poisoned lock: another task failed inside";

// The root without trailing slashes, so that paths built below it have one
// separator ("/" itself stays).
std::string without_trailing_slashes(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The part of `path` below `root`, or nullopt when `path` is not under it.
std::optional<std::string_view> below(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == "/") {
    if (path.empty() || path.front() != '/') return std::nullopt;
  } else {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
      return std::nullopt;
  }
  path.remove_prefix(root == "/" ? 0 : root.size());
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::nullopt;
  return path;
}

void report_changes(const std::string& root, std::shared_ptr<WatchQueue> queue, const EventSink& sink) {
  std::vector<std::string> pending;
  while (auto event = queue->pop()) {
    collect_changed_paths(root, *event, pending);
    if (pending.empty()) continue;
    std::this_thread::sleep_for(FIRST_WAIT);
    while (auto next = queue->try_pop()) {
      collect_changed_paths(root, *next, pending);
      std::this_thread::sleep_for(FOLLOWING_WAIT);
    }
    std::stable_sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    try {
      sink(WIKI_FOLDER_CHANGED, json::write(WikiFolderChangedPayload{pending}));
    } catch (const std::exception&) {
      // A report that cannot be delivered is not sent again.
    }
    pending.clear();
  }
}

}  // namespace

EventSink bus_sink(EventBus& bus) {
  return [&bus](std::string_view name, const json::Value& payload) { bus.emit(name, payload); };
}

void collect_changed_paths(const std::string& root, const FsEvent& event, std::vector<std::string>& pending) {
  if (event.kind != FsEvent::Kind::Create && event.kind != FsEvent::Kind::Modify) return;
  for (const std::string& path : event.paths) {
    if (!is_regular_file(path) || !is_markdown_file(path)) continue;
    auto rest = below(path, root);
    if (!rest) continue;
    pending.push_back(relative_path_text(*rest));
  }
}

FolderWatch::FolderWatch(EventSink sink) : sink_(std::move(sink)) {}

FolderWatch::~FolderWatch() {
  {
    auto slot = slot_.lock();
    if (*slot) close(**slot);
    slot->reset();
  }
  std::lock_guard lock(reporters_mutex_);
  for (auto& r : reporters_) r.thread.join();
}

void FolderWatch::close(Active& active) {
  // The watcher's thread is stopped first, so nothing is queued after the
  // close.
  active.watcher.reset();
  active.queue->close();
}

bool FolderWatch::watching() {
  auto slot = slot_.lock();
  return slot->has_value();
}

void FolderWatch::stop() {
  auto slot = slot_.lock();
  if (slot.poisoned()) throw CommandError(std::string("Watcher lock failed: ") + POISONED);
  if (*slot) close(**slot);
  slot->reset();
}

void FolderWatch::start(const std::string& path) {
  const std::string root = trim_path(path);
  if (!is_directory(root)) throw CommandError("Not a directory: " + root);
  stop();
  reap_finished_reporters();

  auto queue = std::make_shared<WatchQueue>();
  std::unique_ptr<InotifyWatcher> watcher;
  try {
    watcher = std::make_unique<InotifyWatcher>([queue](FsEvent e) { queue->push(std::move(e)); });
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to create folder watcher: ") + e.what());
  }
  const std::string watch_root = without_trailing_slashes(root);
  try {
    watcher->watch_recursive(watch_root);
  } catch (const std::exception& e) {
    throw CommandError("Failed to watch " + root + ": " + e.what());
  }

  // The report thread starts before the slot is taken, so that no failure
  // leaves the slot's lock by an exception (which would poison it).
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = std::thread([watch_root, queue, sink = sink_, done] {
      report_changes(watch_root, queue, sink);
      done->store(true);
    });
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to create folder watcher: ") + e.what());
  }
  {
    std::lock_guard lock(reporters_mutex_);
    reporters_.push_back({std::move(thread), std::move(done)});
  }
  auto slot = slot_.lock();
  if (slot.poisoned()) {
    Active unused{std::move(watcher), std::move(queue)};
    close(unused);
    throw CommandError(std::string("Watcher lock failed: ") + POISONED);
  }
  *slot = Active{std::move(watcher), std::move(queue)};
}

void FolderWatch::reap_finished_reporters() {
  std::lock_guard lock(reporters_mutex_);
  std::erase_if(reporters_, [](Reporter& r) {
    if (!r.done->load()) return false;
    r.thread.join();
    return true;
  });
}

}  // namespace halvore::wiki

#include "wiki/inotify_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace halvore::wiki {

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

InotifyWatcher::InotifyWatcher(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(os_error_text(errno));
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    int err = errno;
    ::close(fd_);
    throw std::runtime_error(os_error_text(err));
  }
}

InotifyWatcher::~InotifyWatcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  ::close(wake_fd_);
  ::close(fd_);
}

void InotifyWatcher::watch_recursive(const std::string& root) {
  // The root alone decides success; inotify follows a root that is a link.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) throw std::runtime_error(os_error_text(errno));
  int wd = ::inotify_add_watch(fd_, root.c_str(), WATCH_MASK);
  if (wd < 0) throw std::runtime_error(os_error_text(errno));
  root_ = root;
  folders_[wd] = {root, st.st_dev, st.st_ino};
  watched_.insert({st.st_dev, st.st_ino});
  add_tree(root, nullptr);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

int InotifyWatcher::add_folder(const std::string& path, dev_t dev, ino_t ino) {
  int wd = ::inotify_add_watch(fd_, path.c_str(), WATCH_MASK);
  if (wd < 0) return -1;
  folders_[wd] = {path, dev, ino};
  watched_.insert({dev, ino});
  return wd;
}

void InotifyWatcher::add_tree(const std::string& top, std::vector<std::string>* files) {
  std::set<std::pair<dev_t, ino_t>> seen;  // against link loops within this walk
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!seen.insert({st.st_dev, st.st_ino}).second) continue;

    if (watched_.count({st.st_dev, st.st_ino}) != 0) {
      // Already watched: the same folder reached through a link is left to
      // its own path; this very folder, or one renamed inside the tree, is
      // watched again below, which keeps its watch and takes the new path
      // (the walk goes on below it, so its subfolders do the same).
      std::string old_path;
      for (const auto& [wd, f] : folders_) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) {
          old_path = f.path;
          break;
        }
      }
      struct stat old {};
      if (old_path != dir && ::stat(old_path.c_str(), &old) == 0 && old.st_dev == st.st_dev && old.st_ino == st.st_ino)
        continue;
    }
    // Watched again even when known: a folder deleted and made anew may get
    // the same inode number before its old watch's end was read.
    if (add_folder(dir, st.st_dev, st.st_ino) < 0) continue;

    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (dirent* entry = ::readdir(d)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = dir + "/" + std::string(name);
      unsigned char type = entry->d_type;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat cst {};
        if (::stat(child.c_str(), &cst) != 0) continue;
        type = S_ISDIR(cst.st_mode) ? DT_DIR : S_ISREG(cst.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        pending.push_back(std::move(child));
      } else if (type == DT_REG && files != nullptr) {
        files->push_back(std::move(child));
      }
    }
    ::closedir(d);
  }
}

void InotifyWatcher::run() {
  alignas(struct inotify_event) char buf[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // On a stop, events already made are still taken, so that a change just
    // before the stop is not lost.
    bool stopping = fds[1].revents != 0;
    for (;;) {
      ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len <= 0) break;
      handle_buffer(buf, static_cast<size_t>(len));
    }
    if (stopping) return;
  }
}

void InotifyWatcher::handle_buffer(const char* data, size_t len) {
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= len) {
    inotify_event ev;
    std::memcpy(&ev, data + offset, sizeof ev);
    std::string name;
    if (ev.len > 0) name = std::string(data + offset + sizeof ev, ::strnlen(data + offset + sizeof ev, ev.len));
    offset += sizeof ev + ev.len;

    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      // The kernel's queue was full and changes were lost: report every file
      // under the root as changed (the front end re-reads and compares), and
      // watch folders whose creation was lost.
      FsEvent all{FsEvent::Kind::Create, {}};
      add_tree(root_, &all.paths);
      if (!all.paths.empty()) handler_(std::move(all));
      continue;
    }
    if ((ev.mask & IN_IGNORED) != 0) {
      auto gone = folders_.find(ev.wd);
      if (gone != folders_.end()) {
        std::pair<dev_t, ino_t> key{gone->second.dev, gone->second.ino};
        folders_.erase(gone);
        bool still_watched = false;
        for (const auto& [wd, f] : folders_) {
          if (f.dev == key.first && f.ino == key.second) still_watched = true;
        }
        if (!still_watched) watched_.erase(key);
      }
      continue;
    }
    auto it = folders_.find(ev.wd);
    if (it == folders_.end()) continue;
    std::string path = name.empty() ? it->second.path : it->second.path + "/" + name;

    FsEvent event;
    if ((ev.mask & IN_CREATE) != 0) {
      event.kind = FsEvent::Kind::Create;
    } else if ((ev.mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
      event.kind = FsEvent::Kind::Modify;  // data, metadata, and renames (either name)
    } else if ((ev.mask & (IN_DELETE | IN_DELETE_SELF)) != 0) {
      event.kind = FsEvent::Kind::Remove;
    }
    event.paths.push_back(path);
    handler_(std::move(event));

    // A folder that arrived (made, moved or copied in, or a link to one) is
    // watched from now on; files already inside it raise no event of their
    // own, so they are reported as created.
    if (!name.empty() && (ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        FsEvent found{FsEvent::Kind::Create, {}};
        add_tree(path, &found.paths);
        if (!found.paths.empty()) handler_(std::move(found));
      }
    }
  }
}

}  // namespace halvore::wiki

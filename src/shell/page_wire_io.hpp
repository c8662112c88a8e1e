// One end of a page-wire connection on a GLib main loop: the socket, its
// sources, the frames read and not yet handled, and the bytes waiting to be
// written. Header-only and shared by both ends: the page extension runs in
// WebKit's process and links none of the program.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <glib-unix.h>
#include <glib.h>

#include "shell/page_wire_frames.hpp"

namespace halvore::shell::wire {

// A source on `fd` that may run again inside a nested main loop that one of
// its own callbacks runs (a file chooser, say): the page goes on calling
// while the chooser is open.
inline guint watch(int fd, GIOCondition condition, GUnixFDSourceFunc fn, gpointer data) {
  GSource* source = g_unix_fd_source_new(fd, condition);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)), data, nullptr);
  g_source_set_can_recurse(source, TRUE);
  const guint id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id;
}

struct Channel {
  int fd = -1;
  guint in_source = 0;
  guint out_source = 0;
  FrameReader reader;
  // Frames read and not yet handled, in their order of arrival: a handler may
  // run a nested main loop, in which more arrive and are handled first.
  std::deque<OwnedFrame> inbox;
  std::string out;
  std::size_t out_at = 0;

  bool is_open() const { return fd >= 0; }

  // Queues a frame and writes what the socket takes now; the rest is written
  // when it can, through `on_writable` (called with `data`), which calls
  // flush() again. False when the socket failed.
  bool send(std::uint64_t page, std::uint64_t call, std::string_view text, GUnixFDSourceFunc on_writable,
            gpointer data) {
    if (!is_open()) return false;
    append_frame(out, page, call, text);
    return out_source != 0 || flush(on_writable, data);
  }

  bool flush(GUnixFDSourceFunc on_writable, gpointer data) {
    while (out_at < out.size()) {
      const ssize_t n = ::send(fd, out.data() + out_at, out.size() - out_at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (out_source == 0) out_source = watch(fd, G_IO_OUT, on_writable, data);
        return true;
      }
      if (n < 0) return false;
      out_at += static_cast<std::size_t>(n);
    }
    out.clear();
    out_at = 0;
    return true;
  }

  // Reads what has arrived and queues its whole frames. False at the end of
  // the stream, on a failed socket or a broken frame. With a `limit` (a peer
  // that has not greeted yet) it stops once a frame is queued, so the caller
  // can check it before taking more, and fails when more than `limit` bytes
  // come without one.
  bool receive(std::size_t limit = SIZE_MAX) {
    constexpr std::size_t CHUNK = 64 * 1024;
    for (;;) {
      const ssize_t n = ::read(fd, reader.reserve(CHUNK), CHUNK);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      reader.commit(static_cast<std::size_t>(n));
      while (auto frame = reader.next()) inbox.push_back({frame->page, frame->call, std::string(frame->text)});
      if (reader.broken()) return false;
      if (limit != SIZE_MAX) {
        if (!inbox.empty()) return true;
        if (reader.pending() > limit) return false;
      }
      if (static_cast<std::size_t>(n) < CHUNK) return true;
    }
  }

  // Removes the sources and closes the socket; what waited is dropped.
  void close() {
    if (!is_open()) return;
    if (in_source != 0) g_source_remove(in_source);
    if (out_source != 0) g_source_remove(out_source);
    in_source = out_source = 0;
    ::close(fd);
    fd = -1;
    out.clear();
    out_at = 0;
    inbox.clear();
  }
};

}  // namespace halvore::shell::wire

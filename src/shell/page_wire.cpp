#include "shell/page_wire.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include <glib-unix.h>
#include <glib.h>

#include "shell/page_wire_frames.hpp"

namespace halvore::shell {

namespace {

// A source on `fd` that may run again inside a nested main loop that one of
// its own calls runs (a file chooser, say): the page goes on calling while
// the chooser is open.
guint watch(int fd, GIOCondition condition, GUnixFDSourceFunc fn, gpointer data) {
  GSource* source = g_unix_fd_source_new(fd, condition);
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)), data, nullptr);
  g_source_set_can_recurse(source, TRUE);
  const guint id = g_source_attach(source, nullptr);
  g_source_unref(source);
  return id;
}

constexpr std::size_t GREETING_LIMIT = 4096;

bool same_text(std::string_view a, std::string_view b) {
  // Takes as long whatever the first difference.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

struct Connection {
  PageWire::Impl* wire;
  int fd;
  guint in_source = 0;
  guint out_source = 0;
  bool greeted = false;
  bool open = true;
  wire::FrameReader reader;
  // Frames read but not yet handled, in their order of arrival.
  std::deque<wire::OwnedFrame> inbox;
  std::string out;
  std::size_t out_at = 0;

  void send(std::uint64_t page, std::uint64_t call, std::string_view text);
  void flush();
};

struct PageWire::Impl {
  std::string token;
  Handler handler;
  std::string address;
  int listen_fd = -1;
  guint listen_source = 0;
  std::list<std::shared_ptr<Connection>> connections;
  // The connection each app page announced itself on.
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> pages;

  void close(Connection& c) {
    if (!c.open) return;
    c.open = false;
    if (c.in_source != 0) g_source_remove(c.in_source);
    if (c.out_source != 0) g_source_remove(c.out_source);
    c.in_source = c.out_source = 0;
    ::close(c.fd);
    c.out.clear();
    // Answers still on their way hold the connection and find it closed.
    connections.remove_if([&c](const std::shared_ptr<Connection>& p) { return p.get() == &c; });
  }
};

namespace {

// The way back for one call that came over the wire.
struct WireReply final : CallReply {
  std::weak_ptr<Connection> connection;
  std::uint64_t call;
  bool answered = false;

  WireReply(std::weak_ptr<Connection> c, std::uint64_t id) : connection(std::move(c)), call(id) {}

  void send(const std::string& envelope) override {
    if (answered) return;
    answered = true;
    if (auto c = connection.lock()) c->send(0, call, envelope);
  }

  ~WireReply() override {
    if (!answered) send(dropped_envelope(command));
  }
};

gboolean on_writable(gint, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  c->out_source = 0;
  c->flush();
  return G_SOURCE_REMOVE;
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  // Held while the calls run: a handler may close the connection.
  std::shared_ptr<Connection> hold;
  for (const auto& p : c->wire->connections) {
    if (p.get() == c) hold = p;
  }
  if (!hold) return G_SOURCE_REMOVE;
  auto fail = [c] {
    c->in_source = 0;
    c->wire->close(*c);
    return G_SOURCE_REMOVE;
  };
  constexpr std::size_t CHUNK = 64 * 1024;
  for (;;) {
    ssize_t n = ::read(fd, c->reader.reserve(CHUNK), CHUNK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The web process has gone (or the socket failed): its calls cannot be
    // answered any more.
    if (n <= 0) return fail();
    c->reader.commit(static_cast<std::size_t>(n));
    while (auto frame = c->reader.next()) {
      if (!c->greeted) {
        // The first frame must carry this run's token; anything else is not
        // our page extension.
        if (frame->page != 0 || frame->call != 0 || !same_text(frame->text, c->wire->token)) return fail();
        c->greeted = true;
        continue;
      }
      c->inbox.push_back({frame->page, frame->call, std::string(frame->text)});
    }
    // Before the greeting nothing larger than a token is taken in.
    if (c->reader.broken() || (!c->greeted && c->reader.pending() > GREETING_LIMIT)) return fail();
    if (static_cast<std::size_t>(n) < CHUNK) break;
  }
  // A call that runs a nested main loop lets this source run again inside
  // it: the calls read there are handled there, after the ones before them.
  while (c->open && !c->inbox.empty()) {
    wire::OwnedFrame frame = std::move(c->inbox.front());
    c->inbox.pop_front();
    if (frame.call == 0) {
      c->wire->pages[frame.page] = hold;
      continue;
    }
    c->wire->handler(frame.page, frame.text, std::make_shared<WireReply>(hold, frame.call));
  }
  return c->open ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean on_connect(gint fd, GIOCondition, gpointer data) {
  auto* wire = static_cast<PageWire::Impl*>(data);
  for (;;) {
    int peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // The abstract namespace is open to every process of this machine's
    // network namespace: only this user's processes are served at all.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(peer);
      continue;
    }
    auto c = std::make_shared<Connection>();
    c->wire = wire;
    c->fd = peer;
    c->in_source = watch(peer, G_IO_IN, on_readable, c.get());
    wire->connections.push_back(std::move(c));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void Connection::send(std::uint64_t page, std::uint64_t call, std::string_view text) {
  if (!open) return;
  wire::append_frame(out, page, call, text);
  if (out_source == 0) flush();
}

void Connection::flush() {
  while (out_at < out.size()) {
    ssize_t n = ::send(fd, out.data() + out_at, out.size() - out_at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (out_source == 0) out_source = watch(fd, G_IO_OUT, on_writable, this);
      return;
    }
    if (n < 0) {
      wire->close(*this);
      return;
    }
    out_at += static_cast<std::size_t>(n);
  }
  out.clear();
  out_at = 0;
}

PageWire::PageWire(std::string token, Handler handler) : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.token = std::move(token);
  w.handler = std::move(handler);
  w.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (w.listen_fd < 0) throw std::runtime_error(std::string("cannot open the page socket: ") + std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Every user can list abstract names: the name holds nothing of the
  // token, which is what admits a peer.
  std::random_device random;
  w.address = "halvore-wire-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
  std::memcpy(addr.sun_path + 1, w.address.data(), w.address.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + w.address.size());
  if (::bind(w.listen_fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(w.listen_fd, 16) != 0) {
    const int error = errno;
    ::close(w.listen_fd);
    throw std::runtime_error(std::string("cannot listen on the page socket: ") + std::strerror(error));
  }
  w.listen_source = g_unix_fd_add(w.listen_fd, G_IO_IN, on_connect, &w);
}

PageWire::~PageWire() {
  Impl& w = *impl_;
  while (!w.connections.empty()) w.close(*w.connections.front());
  if (w.listen_source != 0) g_source_remove(w.listen_source);
  ::close(w.listen_fd);
}

const std::string& PageWire::address() const { return impl_->address; }
const std::string& PageWire::token() const { return impl_->token; }
std::size_t PageWire::connections() const { return impl_->connections.size(); }

bool PageWire::deliver(std::uint64_t page, std::string_view script) {
  auto it = impl_->pages.find(page);
  if (it == impl_->pages.end()) return false;
  auto c = it->second.lock();
  if (!c || !c->open) {
    impl_->pages.erase(it);
    return false;
  }
  c->send(page, 0, script);
  return true;
}

}  // namespace halvore::shell

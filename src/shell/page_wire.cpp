#include "shell/page_wire.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include <glib-unix.h>
#include <glib.h>

#include "shell/page_wire_io.hpp"

namespace halvore::shell {

namespace {

constexpr std::size_t GREETING_LIMIT = 4096;

bool same_text(std::string_view a, std::string_view b) {
  // Takes as long whatever the first difference.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

gboolean on_writable(gint, GIOCondition, gpointer data);

}  // namespace

struct Connection : std::enable_shared_from_this<Connection> {
  PageWire::Impl* wire = nullptr;
  wire::Channel channel;
  bool greeted = false;

  void send(std::uint64_t page, std::uint64_t call, std::string_view text);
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
    if (!c.channel.is_open()) return;
    c.channel.close();
    // Answers still on their way hold the connection and find it closed.
    connections.remove_if([&c](const std::shared_ptr<Connection>& p) { return p.get() == &c; });
  }
};

void Connection::send(std::uint64_t page, std::uint64_t call, std::string_view text) {
  if (channel.is_open() && !channel.send(page, call, text, on_writable, this)) wire->close(*this);
}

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
  c->channel.out_source = 0;
  if (!c->channel.flush(on_writable, c)) c->wire->close(*c);
  return G_SOURCE_REMOVE;
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
  // Held while the calls run: a handler may close the connection.
  std::shared_ptr<Connection> c = static_cast<Connection*>(data)->shared_from_this();
  wire::Channel& channel = c->channel;
  // Before the greeting nothing larger than a token is taken in.
  if (!(c->greeted ? channel.receive() : channel.receive(GREETING_LIMIT))) {
    // The web process has gone, the socket failed or the stream broke: its
    // calls cannot be answered any more.
    c->wire->close(*c);
    return G_SOURCE_REMOVE;
  }
  // A call that runs a nested main loop lets this source run again inside
  // it: the calls read there are handled there, after the ones before them.
  while (channel.is_open() && !channel.inbox.empty()) {
    wire::OwnedFrame frame = std::move(channel.inbox.front());
    channel.inbox.pop_front();
    if (!c->greeted) {
      // The first frame must carry this run's token; anything else is not
      // our page extension.
      if (frame.page != 0 || frame.call != 0 || !same_text(frame.text, c->wire->token)) {
        c->wire->close(*c);
        break;
      }
      c->greeted = true;
    } else if (frame.call == 0) {
      c->wire->pages[frame.page] = c;
    } else {
      c->wire->handler(frame.page, frame.text, std::make_shared<WireReply>(c, frame.call));
    }
  }
  return channel.is_open() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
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
    c->channel.fd = peer;
    c->channel.in_source = wire::watch(peer, G_IO_IN, on_readable, c.get());
    wire->connections.push_back(std::move(c));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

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
  if (!c || !c->channel.is_open()) {
    impl_->pages.erase(it);
    return false;
  }
  c->send(page, 0, script);
  return true;
}

}  // namespace halvore::shell

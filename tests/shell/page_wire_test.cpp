/*
 * Drives the framed socket protocol between pages and the program, with both ends in one thread.
 * The FrameReader tests feed bytes directly; the PageWire tests connect over a Unix socket and
 * turn the GLib loop by hand to let the wire work. A connection must first send the token as page
 * 0, call 0. Later frames reach the handler with a CallReply, and its answer travels back under
 * the id of the call.
 */
#include "shell/page_wire.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shell/page_wire_frames.hpp"

namespace halvore::shell {
namespace {

using wire::append_frame;
using wire::FrameReader;

// Takes whole frames until next() has none, which leaves a partial frame in the reader for the
// following feed. The text is copied into a string of its own, so the result outlives later feeds.
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> drain(FrameReader& r) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
  while (auto f = r.next()) out.emplace_back(f->page, f->call, std::string(f->text));
  return out;
}

TEST(PageWireFrames, FramesComeOutWholeHoweverTheBytesAreCut) {
  std::string stream;
  append_frame(stream, 7, 1, R"({"cmd":"a"})");
  append_frame(stream, 0, 2, "");
  append_frame(stream, 0xFFFFFFFFFFFFull, 3, std::string(70'000, 'x'));  // past one read's worth
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> want = {
      {7, 1, R"({"cmd":"a"})"}, {0, 2, ""}, {0xFFFFFFFFFFFFull, 3, std::string(70'000, 'x')}};
  // One byte at a time cuts inside every field, 19 stops one byte short of the 20 that precede the
  // text (4 of length, 16 of ids), 4096 splits only the long frame, and the last size delivers
  // everything at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{19}, std::size_t{4096}, stream.size()}) {
    FrameReader r;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      r.feed(std::string_view(stream).substr(at, piece));
      for (auto& f : drain(r)) got.push_back(std::move(f));
    }
    EXPECT_EQ(got, want) << "pieces of " << piece;
    EXPECT_EQ(r.pending(), 0u);
    EXPECT_FALSE(r.broken());
  }
}

TEST(PageWireFrames, ALengthOutsideTheLimitsBreaksTheReader) {
  // The length counts the 16 bytes of the two ids as well as the text, so a frame with empty text
  // has length 16 and 15 is just too small.
  for (std::uint32_t length : {0u, 15u, wire::MAX_FRAME + 1}) {
    FrameReader r;
    std::string bytes(4 + 16, '\0');
    std::memcpy(bytes.data(), &length, 4);
    r.feed(bytes);
    EXPECT_FALSE(r.next()) << length;
    EXPECT_TRUE(r.broken()) << length;
    // Nothing after it is read either.
    std::string good;
    append_frame(good, 1, 1, "x");
    r.feed(good);
    EXPECT_FALSE(r.next()) << length;
  }
}

// A peer of the wire: a plain socket client with a blocking read.
struct Peer {
  int fd = -1;
  FrameReader reader;

  explicit Peer(const std::string& address) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, address.data(), address.size());
    // The name starts at sun_path + 1 behind a zero byte, which on Linux puts it in the abstract
    // namespace with no file on disk. Such names are not zero-terminated: the size must cover
    // exactly the name, or it would mean a different socket.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    // The descriptor turns non-blocking only once connected. This thread also turns the loop that
    // serves the other end, so a read that blocked would stall both.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), size), 0) << std::strerror(errno);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Peer() { ::close(fd); }

  void write(std::uint64_t page, std::uint64_t call, std::string_view text) {
    std::string out;
    append_frame(out, page, call, text);
    // The whole frame must go out in one send, which suits small frames. MSG_NOSIGNAL makes a
    // closed far end an error here instead of a SIGPIPE that ends the test program.
    ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  }

  // Turns the main loop until a frame arrives; nullopt when the other end
  // closed or nothing came within a while.
  std::optional<std::pair<std::uint64_t, std::string>> answer() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      // One read can bring several answers, so frames already buffered are handed out before the
      // socket is read again.
      if (auto f = reader.next()) return std::make_pair(f->call, std::string(f->text));
      g_main_context_iteration(nullptr, FALSE);
      ssize_t n = ::read(fd, reader.reserve(4096), 4096);
      // Zero bytes means the other end closed. EAGAIN only means nothing has arrived yet, so the
      // loop goes round again until the five seconds are over.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return std::nullopt;
      if (n > 0) reader.commit(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
};

// Holding the reply here lets a test answer after the handler has returned, and in an order of its
// choosing.
struct Call {
  std::uint64_t page;
  std::string message;
  std::shared_ptr<CallReply> reply;
};

TEST(PageWire, ServesCallsOnlyAfterTheRunsTokenAndAnswersEachByItsId) {
  std::vector<Call> calls;
  PageWire wire("secret-token-0123456789abcdef", [&](std::uint64_t page, std::string_view message, auto reply) {
    calls.push_back({page, std::string(message), std::move(reply)});
  });

  struct Case {
    const char* name;
    std::uint64_t page, call;
    std::string greeting;
  };
  // Each of these greetings is refused: the connection closes and its calls
  // never reach the handler.
  for (const Case& c :
       {Case{"wrong token", 0, 0, "secret-token-0123456789abcdeF"}, Case{"token cut short", 0, 0, "secret-token"},
        Case{"a call first", 1, 1, wire.token()}, Case{"no greeting at all", 5, 0, R"({"cmd":"get_app_version"})"}}) {
    Peer peer(wire.address());
    peer.write(c.page, c.call, c.greeting);
    // Sent before the loop turns again, so this frame can already be waiting when the greeting is
    // judged.
    peer.write(3, 9, "after the greeting");
    EXPECT_FALSE(peer.answer()) << c.name;
    EXPECT_TRUE(calls.empty()) << c.name;
    // answer() gives nullopt on a timeout too; the count shows that the connection really ended.
    EXPECT_EQ(wire.connections(), 0u) << c.name;
  }

  Peer peer(wire.address());
  peer.write(0, 0, wire.token());
  peer.write(11, 1, "first");
  peer.write(12, 2, "second");
  for (int i = 0; i < 100 && calls.size() < 2; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].page, 11u);
  EXPECT_EQ(calls[0].message, "first");
  EXPECT_EQ(calls[1].page, 12u);
  // Answered out of order, each with its call's id; a call its command let
  // go of unanswered gets the dropped answer.
  calls[1].reply->send(R"({"ok":true,"value":2})");
  calls[0].reply->command = "get_app_version";
  // Releases both replies. Call 2 was already answered, but call 1 was not, so letting go of it
  // sends the dropped answer with the command name set above.
  calls.clear();
  EXPECT_EQ(peer.answer(), std::make_pair(std::uint64_t{2}, std::string(R"({"ok":true,"value":2})")));
  EXPECT_EQ(peer.answer(), std::make_pair(std::uint64_t{1}, dropped_envelope("get_app_version")));
  EXPECT_EQ(wire.connections(), 1u);

  // A greeting with a large call right behind it, in one write, is served:
  // the limit before the greeting holds for the greeting alone.
  Peer eager(wire.address());
  std::string burst;
  append_frame(burst, 0, 0, wire.token());
  append_frame(burst, 21, 7, std::string(200'000, 'v'));
  std::size_t at = 0;
  // The burst is over 200,000 bytes and the socket does not block, so one send may take only a
  // part. Turning the loop between sends lets the wire read and make room.
  for (int i = 0; i < 1000 && (at < burst.size() || calls.empty()); ++i) {
    if (at < burst.size()) {
      const ssize_t n = ::send(eager.fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
    }
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].page, 21u);
  EXPECT_EQ(calls[0].message.size(), 200'000u);
  EXPECT_EQ(wire.connections(), 2u);
}

TEST(PageWire, AnswersAfterThePeerHasGoneAreDroppedAndABrokenStreamEndsTheConnection) {
  std::vector<Call> calls;
  PageWire wire("token", [&](std::uint64_t page, std::string_view message, auto reply) {
    calls.push_back({page, std::string(message), std::move(reply)});
  });
  {
    Peer peer(wire.address());
    peer.write(0, 0, "token");
    peer.write(1, 1, "call");
    // The call has to reach the handler before the peer goes out of scope, so that its reply
    // outlives the connection.
    for (int i = 0; i < 100 && calls.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(calls.size(), 1u);
  }
  for (int i = 0; i < 100 && wire.connections() > 0; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(wire.connections(), 0u);
  calls[0].reply->send(R"({"ok":true,"value":null})");  // nowhere to go, and no harm

  Peer broken(wire.address());
  broken.write(0, 0, "token");
  const std::uint32_t huge = wire::MAX_FRAME + 1;
  // The four length bytes are enough to end the connection; no body follows.
  ASSERT_EQ(::send(broken.fd, &huge, 4, MSG_NOSIGNAL), 4);
  EXPECT_FALSE(broken.answer());
  EXPECT_EQ(wire.connections(), 0u);

  // A stranger cannot make the program hold a large frame before greeting.
  Peer stranger(wire.address());
  std::string start;
  append_frame(start, 0, 0, std::string(100'000, 't'));
  // The frame announces about 100,000 bytes but only its first 8192 are sent, so the wire has to
  // refuse it while it is still incomplete.
  start.resize(8192);
  ASSERT_EQ(::send(stranger.fd, start.data(), start.size(), MSG_NOSIGNAL), 8192);
  EXPECT_FALSE(stranger.answer());
  EXPECT_EQ(wire.connections(), 0u);
}

}  // namespace
}  // namespace halvore::shell

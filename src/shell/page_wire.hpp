// This process's end of the page wire: a local socket that the page extension
// in each web process connects to, so that page calls and their answers skip
// WebKit's own message passing (a round trip there costs about 300 µs; here
// a small fraction of that). Knows nothing of WebKit: a call arrives with the
// id of the page that made it, and the handler decides what that page is.
//
// Events go the same way, so that a call's answer never overtakes an event
// emitted before it.
//
// Only a peer of this user that greets with this run's token is served; the
// socket's name is in the abstract namespace, so nothing is left on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/ipc_router.hpp"

namespace halvore::shell {

class PageWire {
 public:
  // Called on the main thread for every call, in the order they arrive.
  using Handler = std::function<void(std::uint64_t page, std::string_view message, std::shared_ptr<CallReply> reply)>;

  // Listens on a fresh abstract socket name; throws std::runtime_error when
  // it cannot. Its sources go to GLib's default main context.
  PageWire(std::string token, Handler handler);
  ~PageWire();
  PageWire(const PageWire&) = delete;
  PageWire& operator=(const PageWire&) = delete;

  // The socket's abstract name (without the leading NUL) and the greeting's
  // token, for the page extension.
  const std::string& address() const;
  const std::string& token() const;

  // Sends `script` for the page to run, over the connection the page's
  // extension announced it on, behind every answer sent before it. False
  // when the page has not announced itself (or its process has gone): the
  // caller then has WebKit run it.
  bool deliver(std::uint64_t page, std::string_view script);

  // Connections open now (greeted or not).
  std::size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvore::shell

// The one HTTP client of the back end's service requests: a thin wrapper over
// libcurl (nothing else includes curl's headers). One shared value pools
// connections across threads; each transfer blocks its calling thread, so
// callers run it on the runtime's blocking pool.
//
// Failures are described in one line, without the underlying cause, because
// the front end and the transcription worker recognise these texts:
//   "builder error"                         the URL or a header value is invalid
//                                           (also a URL whose host is not the
//                                           one after its last "@")
//   "builder error for url (URL)"           a URL whose scheme is not http(s)
//   "error sending request for url (URL)"   no HTTP answer (connect, name
//                                           lookup, TLS, reset before the head,
//                                           a reply that is no HTTP status line)
//   "error decoding response body"          a body that broke off or cannot be read
// URLs in these texts never carry user names or passwords.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvore::managed_api {

enum class HttpFailure { Builder, Send, Decode };

class HttpError : public std::runtime_error {
 public:
  // `url` is the display form (see display_url); empty when the failure does
  // not concern the URL.
  HttpError(HttpFailure kind, const std::string& url);
  HttpFailure kind() const { return kind_; }

 private:
  HttpFailure kind_;
};

// Thrown when a transfer stopped because its cancel token was set.
class TransferCancelled : public std::runtime_error {
 public:
  TransferCancelled() : std::runtime_error("request cancelled") {}
};

// Set from any thread; the transfer notices within about a second (curl polls
// its progress callback at least once a second, also while nothing arrives).
// A token may be linked to another one (the caller's), whose cancellation
// counts as its own.
class CancelToken {
 public:
  CancelToken() = default;
  explicit CancelToken(std::shared_ptr<const CancelToken> linked) : linked_(std::move(linked)) {}
  void cancel() { flag_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return flag_.load(std::memory_order_relaxed) || (linked_ && linked_->cancelled()); }

 private:
  std::atomic<bool> flag_{false};
  std::shared_ptr<const CancelToken> linked_;
};

struct FormPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: no file name
  std::string content_type;  // empty: none
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;               // sent in this order; an empty value is sent empty
  std::optional<std::string> body;  // none: no body
  std::vector<FormPart> form;       // not empty: a multipart/form-data body
};

struct HttpHead {
  long status = 0;
  HeaderList headers;  // as received, in order
  // First header of that name, compared without regard to letter case.
  const std::string* header(std::string_view name) const;
};

struct Transfer {
  HttpHead head;
  bool body_complete = true;  // false: the body broke off while being read
  bool stopped = false;       // the piece handler asked to stop reading
};

struct HttpResponse {
  HttpHead head;
  std::string body;
  bool body_complete = true;
};

// Called once, on the transfer's thread, as soon as the final head arrived.
using HeadHandler = std::function<void(const HttpHead&)>;
// Called per received piece of the body; false stops reading.
using PieceHandler = std::function<bool(std::string_view piece)>;

class HttpClient {
 public:
  // The process-wide client, created by the first call; concurrent first calls
  // get the same one. Throws std::runtime_error("failed to build shared HTTP
  // client") if curl cannot be set up.
  static HttpClient& shared();
  // A client of its own that shares no connection, name lookup or TLS
  // session with any other, for a call that must not reuse anything (a
  // request that carries a user's own key to an outside provider). Throws
  // std::runtime_error like shared().
  static std::unique_ptr<HttpClient> create();

  // A client of its own, for callers that want nothing shared with other
  // requests: its connections, name lookups and TLS sessions are kept apart
  // and closed with it. Same settings, texts and checks as the shared one.
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the answer. Throws HttpError (Builder, Send)
  // when no head arrived, TransferCancelled when `cancel` was set. A body that
  // breaks off after the head is reported in the result, not thrown.
  Transfer perform(const HttpRequest& request, const HeadHandler& on_head, const PieceHandler& on_piece,
                   const CancelToken* cancel = nullptr);

  // perform() that collects the whole body.
  HttpResponse fetch(const HttpRequest& request, const HeadHandler& on_head = {}, const CancelToken* cancel = nullptr);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// The URL as the texts and the log show it: everything from the start of the
// authority up to the last "@" of the text dropped (user name and password,
// even when they hold unescaped "#", "?", "/" or "@"), then normalised when
// it reads as a URL. An "@" in a path or query cuts the text short there too:
// better a short URL than any part of a password.
std::string display_url(const std::string& url);

// display_url for a text that reads as a URL (any scheme); none otherwise.
std::optional<std::string> parsed_display_url(const std::string& url);

// Keep-alive and user time-out settings applied to every connection's socket:
// probes after 60 s idle, every 15 s, at most 3; unacknowledged data fails the
// connection after 30 s. Returns false if the system refused one.
bool apply_connection_socket_options(int fd);

// "500 Internal Server Error"; a code without a standard phrase gives
// "599 <unknown status code>".
std::string status_text(long status);

}  // namespace halvore::managed_api

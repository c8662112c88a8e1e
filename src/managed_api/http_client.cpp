#include "managed_api/http_client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <climits>
#include <exception>
#include <mutex>

namespace halvore::managed_api {

namespace {

std::string failure_text(HttpFailure kind, const std::string& url) {
  std::string text;
  switch (kind) {
    case HttpFailure::Builder: text = "builder error"; break;
    case HttpFailure::Send: text = "error sending request"; break;
    case HttpFailure::Decode: text = "error decoding response body"; break;
  }
  if (!url.empty()) text += " for url (" + url + ")";
  return text;
}

// Connections idle longer than this are not reused (closed when found).
constexpr long IDLE_CONNECTION_SECONDS = 90;
// Idle connections kept. The cache is shared by all requests, which all go to
// the one service host, so this is the per-host bound in practice.
constexpr long IDLE_CONNECTIONS = 4;
constexpr int KEEPALIVE_IDLE_SECONDS = 60;
constexpr int KEEPALIVE_INTERVAL_SECONDS = 15;
constexpr int KEEPALIVE_PROBES = 3;
constexpr unsigned USER_TIMEOUT_MS = 30000;
// curl treats a connect time-out of 0 as its built-in 300 s; requests to the
// service have no time-out, so ask for one that never ends a connect (the
// kernel's own SYN retries give up after about two minutes anyway).
constexpr long NO_CONNECT_TIMEOUT_MS = LONG_MAX / 2;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A header value may hold tab, visible ASCII and bytes from 0x80 up; other
// control characters would split or corrupt the request.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n) {
    if (c <= 0x20 || c >= 0x7F || c == ':' || c == ';') return false;
  }
  return true;
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
};

std::string get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// Where the authority of `url` begins: after "scheme:" and the slashes that
// follow it. A text without them has no authority that can be told apart
// from the rest, so the whole text counts (0).
size_t authority_start(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  size_t start = colon + 1;
  while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  return start - colon - 1 >= 2 ? start : 0;
}

// `url` without anything that may be a user name or password. People type
// "#", "?", "/" and "@" into passwords without escaping them, and a URL
// parser then ends the authority inside the password, so the text is not
// read as a URL here: everything from the start of the authority up to the
// last "@" of the whole text is dropped. An "@" further on (in a path or a
// query) cuts the text shorter than needed; a password is never shown.
std::string without_userinfo(const std::string& url) {
  size_t start = authority_start(url);
  size_t at = url.rfind('@');
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

// Throws the builder failure unless `url` is an absolute http(s) URL whose
// host is the one it is shown with. A user name or password holding an
// unescaped "#", "?", "/" or "@" can make a URL parser find another host in
// it (the text before the "#"); the request, with its token, would go there
// while every text names the host after the "@".
void check_url(const std::string& url) {
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw HttpError(HttpFailure::Builder, "");
  }
  std::string scheme = get_part(u.h, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") throw HttpError(HttpFailure::Builder, display_url(url));
  CurlUrl shown;
  if (!shown.h || curl_url_set(shown.h, CURLUPART_URL, without_userinfo(url).c_str(), 0) != CURLUE_OK ||
      get_part(shown.h, CURLUPART_HOST) != get_part(u.h, CURLUPART_HOST) ||
      get_part(shown.h, CURLUPART_PORT, CURLU_DEFAULT_PORT) != get_part(u.h, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    throw HttpError(HttpFailure::Builder, "");
  }
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

struct TransferState {
  const HeadHandler* on_head = nullptr;
  const PieceHandler* on_piece = nullptr;
  const CancelToken* cancel = nullptr;
  HttpHead current;  // the head being received
  Transfer result;
  bool head_done = false;
  bool stopped = false;
  std::exception_ptr error;  // thrown by a handler; rethrown after the transfer
};

long parse_status_line(std::string_view line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  long code = 0;
  size_t i = sp + 1;
  int digits = 0;
  while (i < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[i]))) {
    code = code * 10 + (line[i] - '0');
    ++i;
    ++digits;
  }
  return digits == 3 ? code : 0;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<TransferState*>(user);
  size_t n = size * count;
  if (st->head_done) return n;  // trailers
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    st->current = HttpHead{};
    st->current.status = parse_status_line(line);
    return n;
  }
  if (line.empty()) {
    // End of one head; informational answers (1xx) are followed by another.
    if (st->current.status >= 200) {
      st->head_done = true;
      st->result.head = std::move(st->current);
      if (st->on_head && *st->on_head) {
        try {
          (*st->on_head)(st->result.head);
        } catch (...) {
          st->error = std::current_exception();
          return 0;
        }
      }
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  st->current.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<TransferState*>(user);
  size_t n = size * count;
  if (!st->on_piece || !*st->on_piece) return n;
  try {
    if (!(*st->on_piece)(std::string_view(data, n))) {
      st->stopped = true;
      return 0;
    }
  } catch (...) {
    st->error = std::current_exception();
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<TransferState*>(user);
  return (st->cancel && st->cancel->cancelled()) ? 1 : 0;
}

int on_socket(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) apply_connection_socket_options(fd);
  return CURL_SOCKOPT_OK;
}

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

struct Mime {
  curl_mime* m = nullptr;
  ~Mime() { curl_mime_free(m); }
};

}  // namespace

HttpError::HttpError(HttpFailure kind, const std::string& url)
    : std::runtime_error(failure_text(kind, url)), kind_(kind) {}

const std::string* HttpHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return &v;
  }
  return nullptr;
}

// Connections, name lookups and TLS sessions are shared between the easy
// handles of all threads through one share handle, guarded by one mutex per
// kind of data.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("failed to build shared HTTP client");
  CURLSH* sh = curl_share_init();
  bool ok = sh && curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_USERDATA, shared_.get()) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) {
    if (sh) curl_share_cleanup(sh);
    throw std::runtime_error("failed to build shared HTTP client");
  }
  shared_->share = sh;
}

HttpClient::~HttpClient() {
  if (shared_ && shared_->share) curl_share_cleanup(shared_->share);
}

HttpClient& HttpClient::shared() {
  // Never destroyed: transfers on detached pool threads may outlive main().
  static HttpClient* client = new HttpClient();
  return *client;
}

std::unique_ptr<HttpClient> HttpClient::create() { return std::unique_ptr<HttpClient>(new HttpClient()); }

Transfer HttpClient::perform(const HttpRequest& request, const HeadHandler& on_head, const PieceHandler& on_piece,
                             const CancelToken* cancel) {
  check_url(request.url);
  const std::string shown_url = display_url(request.url);

  Slist headers;
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name) || !valid_header_value(value)) throw HttpError(HttpFailure::Builder, "");
    // curl drops a header given as "name:"; "name;" sends it with an empty value.
    if (!headers.add(value.empty() ? name + ";" : name + ": " + value)) throw HttpError(HttpFailure::Builder, "");
  }
  // Without this curl waits for "100 Continue" before sending bodies over
  // 1 MiB, which a long clip easily is.
  headers.add("Expect:");

  Easy easy;
  if (!easy.h) throw HttpError(HttpFailure::Builder, "");
  CURL* h = easy.h;
  TransferState st;
  st.on_head = &on_head;
  st.on_piece = &on_piece;
  st.cancel = cancel;

  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, IDLE_CONNECTIONS);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, IDLE_CONNECTION_SECONDS);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(KEEPALIVE_IDLE_SECONDS));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(KEEPALIVE_INTERVAL_SECONDS));
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &on_socket);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, NO_CONNECT_TIMEOUT_MS);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);

  Mime mime;
  if (!request.form.empty()) {
    mime.m = curl_mime_init(h);
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.m);
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
      if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.m);
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    // A POST without a body: curl would otherwise add a form content type.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    headers.add("Content-Type:");
  }
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

  CURLcode rc = curl_easy_perform(h);
  if (st.error) std::rethrow_exception(st.error);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw TransferCancelled();
  st.result.stopped = st.stopped;
  if (!st.head_done) {
    // The URL and its scheme were checked above, so whatever ended the
    // transfer before a head came is a failed send: no answer, or one that
    // is no HTTP answer (curl reports an unreadable status line as an
    // unsupported protocol, HTTP/0.9).
    if (rc == CURLE_URL_MALFORMAT) throw HttpError(HttpFailure::Builder, "");
    throw HttpError(HttpFailure::Send, shown_url);
  }
  st.result.body_complete = (rc == CURLE_OK) || st.stopped;
  return std::move(st.result);
}

HttpResponse HttpClient::fetch(const HttpRequest& request, const HeadHandler& on_head, const CancelToken* cancel) {
  HttpResponse out;
  PieceHandler collect = [&out](std::string_view piece) {
    out.body.append(piece);
    return true;
  };
  Transfer t = perform(request, on_head, collect, cancel);
  out.head = std::move(t.head);
  out.body_complete = t.body_complete;
  return out;
}

std::string display_url(const std::string& url) {
  const std::string text = without_userinfo(url);
  // Normalised the way curl writes URLs when it can read this one.
  CurlUrl u;
  if (u.h && curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
    curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
    std::string shown = get_part(u.h, CURLUPART_URL);
    if (!shown.empty()) return shown;
  }
  return text;
}

std::optional<std::string> parsed_display_url(const std::string& url) {
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  return display_url(url);
}

bool apply_connection_socket_options(int fd) {
  int on = 1;
  int idle = KEEPALIVE_IDLE_SECONDS;
  int interval = KEEPALIVE_INTERVAL_SECONDS;
  int probes = KEEPALIVE_PROBES;
  unsigned user_timeout = USER_TIMEOUT_MS;
  bool ok = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
  ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
  ok = setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
  ok = setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) == 0 && ok;
  return ok;
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> PHRASES[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : PHRASES) {
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace halvore::managed_api

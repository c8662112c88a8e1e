// The request frame's pure parts: error texts, URL joining, clip decoding,
// image counting, the event-stream reader and the connection settings.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "lib/text.hpp"
#include "managed_api/http_client.hpp"
#include "managed_api/machine_id.hpp"
#include "managed_api/service_commands.hpp"
#include "managed_api/service_frame.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace halvore::managed_api {
namespace {

// Checks the parts a service request is built from, each on its own. Text functions get tables of
// inputs, the event-stream reader is fed pieces cut at chosen places, and socket options are read
// back from a real descriptor. The send test uses a small loopback server that writes raw bytes,
// so that replies which are not HTTP at all can be tried. Settings are resolved from a fixed map
// in place of the process environment, so variables set elsewhere do not disturb them.
TEST(MapHttpError, MessageRules) {
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  const std::string html = "<html><body>Bad gateway</body></html>";
  // 402 wins over whatever the body says. Otherwise the text comes from a member that is a string:
  // "message" goes before "detail", and an "error" that is an object, a number or null is passed
  // over. For {"error":{"code":1},"detail":"gone"} that gives "gone". If no member fits, or the
  // body is no JSON object, the body is appended unchanged, even when empty.
  const Case cases[] = {
      {402, R"({"error":"no credit"})", "quota_exceeded"},
      {402, "not json", "quota_exceeded"},
      {500, R"({"error":"boom"})", "Server error (500 Internal Server Error): boom"},
      {500, R"({"message":"m","detail":"d"})", "Server error (500 Internal Server Error): m"},
      {404, R"({"error":{"code":1},"detail":"gone"})", "Server error (404 Not Found): gone"},
      {500, R"({"error":null})", R"(Server error (500 Internal Server Error): {"error":null})"},
      {500, R"({"error":5,"message":{"x":"y"}})",
       R"(Server error (500 Internal Server Error): {"error":5,"message":{"x":"y"}})"},
      {500, R"(["error"])", R"(Server error (500 Internal Server Error): ["error"])"},
      {500, "", "Server error (500 Internal Server Error): "},
      {503, html, "Server error (503 Service Unavailable): " + html},
      {599, "x", "Server error (599 <unknown status code>): x"},
      {422, R"({"detail":"bad clip"})", "Server error (422 Unprocessable Entity): bad clip"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_http_error(c.status, c.body), c.expected) << c.body;
}

TEST(ServiceUrl, StripsEveryTrailingSlash) {
  ServiceSettings s;
  for (const char* base : {"http://h:1", "http://h:1/", "http://h:1//"}) {
    s.base_url = base;
    EXPECT_EQ(service_url(s, "/v1/prep/chat"), "http://h:1/v1/prep/chat");
  }
  // With an empty base there is nothing to strip, and the path alone comes back.
  s.base_url = "";
  EXPECT_EQ(service_url(s, "/v1/usage"), "/v1/usage");
}

// People type "#", "?", "/" and "@" into passwords (and user names) without
// escaping them; no part of either may ever be shown.
TEST(DisplayUrl, NeverShowsAnyPartOfTheCredentials) {
  const std::string shown = "http://127.0.0.1:8080/v1/usage";
  const std::vector<std::string> userinfos = {
      "user:pw",      "user:pw1#pw2",   "user:pw1?pw2",       "user:pw1/pw2",
      "user:pw1@pw2", "user:pw1\\pw2",  "us1#us2:pw",         "us1?us2:pw",
      "us1/us2:pw",   "us1@us2:pw",     "us1#us2:pw1#pw2",    "user:987#pw2",
      "user:pw1:pw2", "user:pw1%40pw2", ":pw1#pw2",           "user",
      "us1#us2",      "user:",          "user:pw1#pw2?x/y@z",
  };
  for (const std::string& userinfo : userinfos) {
    for (const std::string scheme : {"http://", "HTTP://", "http:\\\\", "http:///"}) {
      std::string url = scheme + userinfo + "@127.0.0.1:8080/v1/usage";
      std::string out = display_url(url);
      // The exact output is fixed for the plain scheme only; for the odd spellings it is enough
      // that no part of the credentials appears.
      if (scheme == "http://") {
        EXPECT_EQ(out, shown) << url;
      }
      // None of these occurs in the address that should be shown, so a hit can only come from the
      // credentials.
      for (const char* secret : {"pw", "us1", "us2", "user", "987", "x/y", "@"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << url << " -> " << out;
      }
    }
  }
  struct Case {
    std::string url;
    std::string shown;
  };
  // Query and fragment after the real host are kept, and a bare host gains a "/". Text without an
  // "@" comes back unchanged.
  const Case cases[] = {
      {"http://user:pw@127.0.0.1:8080/v1/usage?q=1#top", "http://127.0.0.1:8080/v1/usage?q=1#top"},
      {"http://user:pw@127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"ftp://user:pw@host/x", "ftp://host/x"},
      // Without a scheme and slashes the whole text may be credentials.
      {"user:pw1#pw2@host/x", "host/x"},
      {"not a url user:pw@host/x", "host/x"},
      // An "@" after the host is taken for the end of credentials as well.
      {"https://host.example/a@b.example/x", "https://b.example/x"},
      {"http://127.0.0.1:8080/v1/usage", shown},
  };
  for (const Case& c : cases) EXPECT_EQ(display_url(c.url), c.shown) << c.url;
}

TEST(DecodeAudioBase64, AcceptsStrictBase64AndDataUrls) {
  // The part up to the comma of a data URL is dropped and line feeds at the ends are trimmed.
  // Empty input is an empty clip, not an error.
  EXPECT_EQ(decode_audio_base64("data:audio/wav;base64,UklGRg=="), "RIFF");
  EXPECT_EQ(decode_audio_base64("\nUklGRg==\n"), "RIFF");
  EXPECT_EQ(decode_audio_base64(""), "");
  // In turn: padding missing, a blank inside, unused bits that are not zero, and a character
  // outside the alphabet. In "UklGRh==" just the top two bits of the "h" count; its low bits are
  // 0001 where strict decoding wants 0000, as in "g".
  for (const char* bad : {"UklGRg", "Ukl GRg==", "UklGRh==", "U*lGRg=="}) {
    try {
      decode_audio_base64(bad);
      // Reached only if nothing was thrown.
      ADD_FAILURE() << bad;
    } catch (const CommandError& e) {
      // rfind with position 0 tests for a prefix. The next check demands that a reason follows it.
      EXPECT_EQ(std::string(e.what()).rfind("Failed to decode audio data: ", 0), 0u) << e.what();
      EXPECT_GT(std::string(e.what()).size(), std::string("Failed to decode audio data: ").size());
    }
  }
}

TEST(CountRequestImages, CountsImagePartsOfArrayContents) {
  auto body = json::parse(R"({"messages":[
      {"role":"system","content":"plain"},
      {"role":"user","content":[{"type":"image_url"}]},
      {"role":"user","content":[{"type":"text","text":"q"},{"type":"image_url"},{"type":"image_url"}]}]})");
  // The plain string content counts 0, then come 1 and 2 image parts, with the text part passed
  // over.
  EXPECT_EQ(count_request_images(body), 3u);
  // Shapes that do not fit count as 0 instead of failing: no messages, a top-level array, and a
  // "type" that is not a string.
  EXPECT_EQ(count_request_images(json::parse(R"({"model":"x"})")), 0u);
  EXPECT_EQ(count_request_images(json::parse(R"([{"type":"image_url"}])")), 0u);
  EXPECT_EQ(count_request_images(json::parse(R"({"messages":[{"content":[{"type":["image_url"]}]}]})")), 0u);
}

// Feeds the pieces and returns "deltas joined by |" plus the outcome.
struct SseOutcome {
  std::vector<std::string> deltas;
  std::optional<std::string> error;
  std::string full;
};
// Stops at the first error, so pieces after it are never fed. The full text is taken in either
// case.
SseOutcome read_sse(const std::vector<std::string>& pieces) {
  SseOutcome out;
  ChatSseReader reader([&](const std::string& d) { out.deltas.push_back(d); });
  for (const auto& p : pieces) {
    out.error = reader.feed(p);
    if (out.error) break;
  }
  out.full = reader.full_text();
  return out;
}

// Leaves out the line feed so that each case chooses its own line end. The text goes in unescaped:
// it must not hold quotes or backslashes, but it can carry a raw invalid byte.
std::string delta(const std::string& text) { return R"(data: {"choices":[{"delta":{"content":")" + text + R"("}}]})"; }

TEST(ChatSseReader, LineRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V pieces;
    V deltas;
  };
  // Lines are acted on only once their line feed has arrived. That is why the unfinished last line
  // yields nothing and why the cut after 10 characters, at data: {"ch, does no harm. The end
  // marker does not close the reader: "b" in the same piece is dropped, but "c" in the next piece
  // is still delivered.
  const Case cases[] = {
      {"done in the middle of a piece drops the rest of that piece",
       {delta("a") + "\ndata: [DONE]\n" + delta("b") + "\n", delta("c") + "\n"},
       {"a", "c"}},
      {"last line without a line feed is lost", {delta("a") + "\n" + delta("b")}, {"a"}},
      {"a line split between pieces is read once whole",
       {delta("a").substr(0, 10), delta("a").substr(10) + "\n"},
       {"a"}},
      {"no blank after the colon, empty data, other fields",
       {R"(data:{"choices":[{"delta":{"content":"x"}}]})"
        "\ndata: \nevent: message\n: comment\nid: 7\n" +
        delta("ok") + "\n"},
       {"ok"}},
      {"CR LF line ends and leading blanks", {"  " + delta("a") + "\r\n\r\n" + delta("b") + "\r\n"}, {"a", "b"}},
      {"invalid JSON is passed over", {"data: {nope\n" + delta("a") + "\n"}, {"a"}},
      {"empty content is emitted, null and missing are not",
       {delta("") + "\n" +
        R"(data: {"choices":[{"delta":{"content":null}}]})"
        "\n" +
        R"(data: {"choices":[]})"
        "\n"
        R"(data: {"choices":[{"delta":{}}]})"
        "\n" +
        delta("z") + "\n"},
       {"", "z"}},
      {"an invalid byte becomes U+FFFD", {delta("a\xFF") + "\n"}, {"a\xEF\xBF\xBD"}},
      {"a plain JSON document yields nothing", {R"({"choices":[{"message":{"content":"hi"}}]})"}, {}},
  };
  for (const auto& c : cases) {
    SseOutcome out = read_sse(c.pieces);
    EXPECT_EQ(out.deltas, c.deltas) << c.name;
    EXPECT_FALSE(out.error) << c.name;
    // The reader's full text must equal the emitted deltas put together, including empty ones.
    std::string joined;
    for (const auto& d : c.deltas) joined += d;
    EXPECT_EQ(out.full, joined) << c.name;
  }
  // A two-byte character whose bytes arrive in two pieces.
  std::string line = delta("caf\xC3\xA9") + "\n";
  // Cuts between the two bytes of the character, 0xC3 and 0xA9. Decoding piece by piece would turn
  // each half into U+FFFD, so the bytes have to be joined into a line before they are decoded.
  size_t split = line.find('\xC3') + 1;
  SseOutcome out = read_sse({line.substr(0, split), line.substr(split)});
  EXPECT_EQ(out.deltas, std::vector<std::string>{"caf\xC3\xA9"});
}

TEST(ChatSseReader, ErrorMemberStopsTheStream) {
  struct Case {
    std::string line;
    std::string error;
  };
  // The presence of "error" decides, not its value, so null and false stop the stream too. A
  // string is shown bare, other values as compact JSON with sorted keys. The content "late" on the
  // same line is not emitted.
  const Case cases[] = {
      {R"(data: {"error":"overloaded"})", "Server error: overloaded"},
      {R"(data: {"error":null})", "Server error: null"},
      {R"(data: {"error":{"type":"x","code":3}})", R"(Server error: {"code":3,"type":"x"})"},
      {R"(data: {"choices":[{"delta":{"content":"late"}}],"error":false})", "Server error: false"},
  };
  for (const auto& c : cases) {
    // All three lines arrive in one piece, so "after" must be dropped within the same feed call
    // that reports the error.
    SseOutcome out = read_sse({delta("before") + "\n" + c.line + "\n" + delta("after") + "\n"});
    EXPECT_EQ(out.deltas, std::vector<std::string>{"before"});
    EXPECT_EQ(out.error.value_or(""), c.error);
  }
}

TEST(MachineId, FirstReadableFileTrimmedElseEmpty) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("machine-id-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before it is read.
  std::ofstream(dir / "second") << "  abc123\n";
  std::ofstream(dir / "empty") << "";
  EXPECT_EQ(read_machine_id({(dir / "missing").string(), (dir / "second").string()}), "abc123");
  // A missing file passes the search on to the next one, but an empty file that can be read ends
  // it with an empty id.
  EXPECT_EQ(read_machine_id({(dir / "empty").string(), (dir / "second").string()}), "");
  EXPECT_EQ(read_machine_id({(dir / "missing").string()}), "");
  std::filesystem::remove_all(dir);
}

TEST(ConnectionSettings, KeepAliveAndUserTimeout) {
  // The socket is never connected; the options can be set and read back without a peer.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(apply_connection_socket_options(fd));
  auto get = [fd](int level, int name) {
    // Starts at 0, so a failed getsockopt cannot look like one of the expected values.
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
  };
  EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
  // Idle time and interval are in seconds: the first probe after 60, then 15 between probes, 3 in
  // all. The user timeout below is in milliseconds, so 30000 is half a minute.
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 3);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
  close(fd);
}

// A server on 127.0.0.1 that answers one connection with the given bytes,
// whatever they are, then ends its side.
class RawServer {
 public:
  explicit RawServer(std::string reply) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. Listening starts before the constructor returns, so a client may connect before the
    // thread has reached accept.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once the descriptor it uses is listening.
    thread_ = std::thread([this, reply = std::move(reply)] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the request headers. Replying and closing with unread
      // input could reset the connection and lose the reply.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // MSG_NOSIGNAL turns a client that has already gone into an error code instead of a SIGPIPE
      // that would end the test program.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      // Tells the client that the reply is over while still reading. The loop below drains the
      // connection until the client closes, so the close that follows does not cut the reply
      // short.
      shutdown(c, SHUT_WR);
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    });
  }
  // The order matters: the descriptor is closed only after the thread has ended, or its number
  // could be reused while the thread still waits on it. After a connection, the join lasts until
  // the client has closed its side.
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);  // wakes an accept that never got a connection
    thread_.join();
    close(fd_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A reply that is no HTTP answer is a failed send, named by its URL, like a
// service that cannot be reached.
TEST(HttpClient, AReplyThatIsNoHttpAnswerIsAFailedSend) {
  using namespace std::string_literals;
  // A well-formed length does not rescue a malformed status line, and a status below 100 or an
  // unknown version fails as well. The s suffix keeps the zero bytes; a plain literal starting
  // with \x00 would become an empty string.
  const std::string replies[] = {
      "HELLO\r\n\r\n",
      "HELLO",
      "HTTP/1.1 abc\r\n\r\n",
      "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\n{}",
      "HTTP/1.1 99 Odd\r\nContent-Length: 0\r\n\r\n",
      "HTTP/9.9 200 OK\r\nContent-Length: 0\r\n\r\n",
      "\x00\x01\x02\xfe\xff\x80 binary\r\n\r\n\x00"s,
      "\x16\x03\x01\x00\x05hello"s,
      "",
  };
  for (const std::string& reply : replies) {
    // A new server for each reply, because one instance answers a single connection.
    RawServer server(reply);
    HttpRequest request;
    request.url = server.base_url() + "/v1/usage";
    // Stays in place if nothing is thrown, so an accepted reply shows up as a readable mismatch.
    std::string error = "<no error>";
    try {
      send_service_request(request, "Failed to make usage request: ");
    } catch (const CommandError& e) {
      error = e.what();
    }
    // The reply may be binary, so it is made valid UTF-8 and escaped before it goes into the
    // failure message.
    EXPECT_EQ(error, "Failed to make usage request: error sending request for url (" + request.url + ")")
        << json::dump(text::utf8_lossy(reply));
  }
}

TEST(HttpClient, SharedClientIsOne) {
  std::vector<std::thread> threads;
  std::vector<HttpClient*> seen(8);
  // The threads race for the first use. Each writes its own slot, so no lock is needed, and i is
  // captured by value because the loop goes on changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &HttpClient::shared(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(ServiceSettings, EndpointAndTokenFromTheEnvironmentElseTheBuildDefaults) {
  auto settings = [](std::map<std::string, std::string> vars) {
    ServiceDeps deps;
    deps.machine_id = [] { return std::string("machine-1"); };
    deps.environment = env::Environment::fixed(std::move(vars));
    return resolve_service_settings(deps);
  };
  // The values used when no variable is set are taken from the code instead of being written out
  // here, so the test holds whatever the build put in.
  const ServiceSettings defaults = settings({});
  const ServiceSettings set = settings({{"APP_ENDPOINT", "http://127.0.0.1:9/"}, {"API_ACCESS_KEY", "tok"}});
  // The trailing slash is kept at this stage; it is removed when the URL is joined.
  EXPECT_EQ(set.base_url, "http://127.0.0.1:9/");
  EXPECT_EQ(set.access_token, "tok");
  EXPECT_EQ(set.machine_id, "machine-1");
  // An empty value stands as it is; one that is not valid UTF-8 is ignored.
  const ServiceSettings empty = settings({{"APP_ENDPOINT", ""}, {"API_ACCESS_KEY", ""}});
  EXPECT_EQ(empty.base_url, "");
  EXPECT_EQ(empty.access_token, "");
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so both variables must be treated as if
  // they were not set.
  const ServiceSettings bad = settings({{"APP_ENDPOINT", "http://\xff"}, {"API_ACCESS_KEY", "\xfe"}});
  EXPECT_EQ(bad.base_url, defaults.base_url);
  EXPECT_EQ(bad.access_token, defaults.access_token);
}

}  // namespace
}  // namespace halvore::managed_api

// The frames of the page wire: the socket between the web process's page
// extension and this process that page calls and their answers travel on.
// Shared by both ends; plain bytes, no GLib or WebKit.
//
// Every frame is a 4-byte length (host order: both ends run on one machine)
// of what follows, then two 8-byte numbers and a text:
//   page -> program: 0, 0, this run's wire token: the greeting, the first
//                    frame of every connection, checked before anything else;
//                    the page's id, 0, nothing: an app page is ready (again,
//                    after a reload) and takes scripts over this connection;
//                    the page's id, the call's id (from 1), the call (JSON).
//   program -> page: 0, the call's id, the answer envelope (JSON);
//                    the page's id, 0, a script for the page to run (events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvore::shell::wire {

// A frame larger than this ends the connection: no page call carries a
// gigabyte, and a length read from a broken stream must not be trusted.
inline constexpr std::uint32_t MAX_FRAME = 1u << 30;
inline constexpr std::size_t HEADER = 4 + 8 + 8;

struct Frame {
  std::uint64_t page = 0;
  std::uint64_t call = 0;
  std::string_view text;
};

// A frame taken out of the reader's buffer, to be handled later: a handler
// may run a nested main loop, in which more bytes arrive.
struct OwnedFrame {
  std::uint64_t page = 0;
  std::uint64_t call = 0;
  std::string text;
};

inline void append_frame(std::string& out, std::uint64_t page, std::uint64_t call, std::string_view text) {
  const auto length = static_cast<std::uint32_t>(16 + text.size());
  const std::size_t at = out.size();
  out.resize(at + HEADER);
  std::memcpy(out.data() + at, &length, 4);
  std::memcpy(out.data() + at + 4, &page, 8);
  std::memcpy(out.data() + at + 12, &call, 8);
  out.append(text);
}

// Collects received bytes and hands out the whole frames among them.
class FrameReader {
 public:
  // Space for at least `n` more bytes at the end of what was received;
  // `commit` says how many of them were filled.
  char* reserve(std::size_t n) {
    if (begin_ > 0 && (begin_ == end_ || cap_ - end_ < n)) {
      std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (cap_ - end_ < n) {
      std::size_t cap = cap_ == 0 ? 4096 : cap_;
      while (cap - end_ < n) cap *= 2;
      auto grown = std::make_unique_for_overwrite<char[]>(cap);
      if (end_ > 0) std::memcpy(grown.get(), data_.get(), end_);
      data_ = std::move(grown);
      cap_ = cap;
    }
    return data_.get() + end_;
  }
  void commit(std::size_t n) { end_ += n; }
  void feed(std::string_view bytes) {
    std::memcpy(reserve(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
  }

  // The next whole frame, valid until the next reserve or feed; nullopt when
  // the bytes so far end inside one. A length outside the frame limits makes
  // the reader broken for good.
  std::optional<Frame> next() {
    if (broken_ || end_ - begin_ < 4) return std::nullopt;
    const char* at = data_.get() + begin_;
    std::uint32_t length = 0;
    std::memcpy(&length, at, 4);
    if (length < 16 || length > MAX_FRAME) {
      broken_ = true;
      return std::nullopt;
    }
    if (end_ - begin_ < 4 + std::size_t{length}) return std::nullopt;
    Frame f;
    std::memcpy(&f.page, at + 4, 8);
    std::memcpy(&f.call, at + 12, 8);
    f.text = std::string_view(at + HEADER, length - 16);
    begin_ += 4 + std::size_t{length};
    return f;
  }

  bool broken() const { return broken_; }
  // Bytes received that do not yet form a whole frame.
  std::size_t pending() const { return end_ - begin_; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t cap_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool broken_ = false;
};

}  // namespace halvore::shell::wire

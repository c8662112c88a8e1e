// Small text helpers of the service client: UTF-8 decoding of bytes that
// arrive in pieces, white-space trimming and truncation by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvore::managed_api {

// Decodes one UTF-8 byte stream that arrives in pieces. A character whose
// bytes are split between pieces comes out whole once its last byte arrived;
// each maximal invalid sequence becomes U+FFFD.
class Utf8StreamDecoder {
 public:
  // Valid UTF-8 for the bytes completed so far.
  std::string feed(std::string_view bytes);
  // The bytes still held at the end of the stream, as U+FFFD ("" if none).
  std::string finish();

 private:
  std::string pending_;
};

// The whole text as valid UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Removes Unicode white space at both ends of a valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The first `n` characters (code points) of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t n);

}  // namespace halvore::managed_api

// Text helpers shared by every module: UTF-8 checks and lossy decoding for
// bytes that come from outside (environment variables, file names, service
// responses that may arrive in pieces), trimming and truncation by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvore::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The whole text as valid UTF-8, with every ill-formed sequence replaced by
// U+FFFD, one replacement per maximal ill-formed subpart (the usual lossy
// decoding).
std::string utf8_lossy(std::string_view bytes);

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

// Removes ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view trim_ascii(std::string_view text);

// The text with ASCII capitals turned to small letters; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Removes Unicode white space at both ends of a valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// The first `n` characters (code points) of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t n);

}  // namespace halvore::text

// Standard base64 (RFC 4648 alphabet, "=" padding, one line). The clips that
// leave the program are encoded here, and clips sent back by the front end are
// decoded here, so both directions agree on the exact text.
//
// Self-contained on purpose: it depends on nothing else of the program.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvore::base64 {

// A text that is not canonical padded base64. what() describes the fault:
//   "Invalid symbol {byte}, offset {offset}."
//   "Invalid input length."
//   "Invalid padding"
//   "Invalid last symbol {byte}, offset {offset}."
// where {byte} is the byte's decimal value.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Length of the encoded text for `byte_count` bytes: 4 * ceil(n / 3).
constexpr size_t encoded_length(size_t byte_count) { return (byte_count + 2) / 3 * 4; }

// Padded text without line breaks, allocated once with its exact length.
std::string encode(std::span<const uint8_t> bytes);

// Strict decoding: only the alphabet, "=" only as the padding that makes the
// length a multiple of four, no white space, and the unused low bits of the
// last symbol must be zero (so every byte sequence has exactly one accepted
// text). The empty text decodes to no bytes. Throws DecodeError.
std::vector<uint8_t> decode(std::string_view text);

}  // namespace halvore::base64

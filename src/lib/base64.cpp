/*
 * Converts between raw bytes and padded base64 text, using one alphabet string and a reverse table
 * built from it at compile time. Encoding packs three bytes into a 24-bit number and cuts that
 * into four 6-bit indices. Decoding checks the whole text first (symbols, then length and padding,
 * then leftover bits), so the loops that produce bytes can look symbols up without checking them
 * again.
 */
#include "lib/base64.hpp"

#include <array>

namespace halvore::base64 {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t NOT_IN_ALPHABET = 0xFF;

// Indexed by the raw byte, hence 256 entries. Real values stop at 63, which leaves 0xFF free as
// the mark; "=" carries the mark too, so decode must handle it before the lookup.
constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = NOT_IN_ALPHABET;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(ALPHABET[i])] = i;
  return table;
}
constexpr auto DECODE = make_decode_table();

[[noreturn]] void fail_symbol(const char* what, uint8_t byte, size_t offset) {
  throw DecodeError(std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
  // Filling with "=" up front means a short last group needs no padding step: one input byte gives
  // length 4, two symbols are written and two "=" stay.
  std::string out(encoded_length(bytes.size()), '=');
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out[o++] = ALPHABET[(v >> 18) & 63];
    out[o++] = ALPHABET[(v >> 12) & 63];
    out[o++] = ALPHABET[(v >> 6) & 63];
    out[o++] = ALPHABET[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out[o++] = ALPHABET[(v >> 18) & 63];
    out[o++] = ALPHABET[(v >> 12) & 63];
    if (rest == 2) out[o++] = ALPHABET[(v >> 6) & 63];
    // The remaining positions already hold the padding.
  }
  return out;
}

std::vector<uint8_t> decode(std::string_view text) {
  const size_t len = text.size();

  // Every byte must be in the alphabet or be "=", and "=" may only end the
  // text: a "=" followed by anything else is itself the invalid symbol.
  size_t first_pad = len;
  for (size_t i = 0; i < len; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == '=') {
      if (first_pad == len) first_pad = i;
      continue;
    }
    // The offset reported is that of the first "=", not of the byte after it: "QQ=A" fails with
    // byte 61 at offset 2.
    if (first_pad != len) fail_symbol("Invalid symbol", '=', first_pad);
    if (DECODE[b] == NOT_IN_ALPHABET) fail_symbol("Invalid symbol", b, i);
  }
  const size_t data_len = first_pad;

  const size_t pad = len - data_len;
  const size_t data_rem = data_len % 4;
  // A single leftover symbol holds 6 bits, too few for a byte, so no padding could complete it.
  if (data_rem == 1) throw DecodeError("Invalid input length.");
  const bool padding_fits = (data_rem == 0 && pad == 0) || (data_rem == 2 && pad == 2) || (data_rem == 3 && pad == 1);
  if (!padding_fits) throw DecodeError("Invalid padding");

  // The last symbol of a short group carries bits that belong to no byte;
  // they must be zero.
  if (data_rem != 0) {
    const size_t last = data_len - 1;
    // Two symbols carry 12 bits for one byte, leaving 4 unused; three carry 18 bits for two bytes,
    // leaving 2. "QR==" fails because R is 17 and 17 & 0x0F is 1.
    const uint8_t unused_mask = data_rem == 2 ? 0x0F : 0x03;
    const auto b = static_cast<uint8_t>(text[last]);
    if (DECODE[b] & unused_mask) fail_symbol("Invalid last symbol", b, last);
  }

  std::vector<uint8_t> out;
  out.reserve(data_len / 4 * 3 + (data_rem == 0 ? 0 : data_rem - 1));
  size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const uint32_t v = (uint32_t{DECODE[static_cast<uint8_t>(text[i])]} << 18) |
                       (uint32_t{DECODE[static_cast<uint8_t>(text[i + 1])]} << 12) |
                       (uint32_t{DECODE[static_cast<uint8_t>(text[i + 2])]} << 6) |
                       uint32_t{DECODE[static_cast<uint8_t>(text[i + 3])]};
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  if (data_rem != 0) {
    uint32_t v = (uint32_t{DECODE[static_cast<uint8_t>(text[i])]} << 18) |
                 (uint32_t{DECODE[static_cast<uint8_t>(text[i + 1])]} << 12);
    if (data_rem == 3) v |= uint32_t{DECODE[static_cast<uint8_t>(text[i + 2])]} << 6;
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (data_rem == 3) out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace halvore::base64

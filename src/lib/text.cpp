/*
 * Checks, decodes and trims text, mostly as UTF-8. One strict scanner classes the sequence at an
 * offset as complete, invalid or cut off, and the stream decoder, the lossy conversion and the
 * validity check all run on it. They differ at a cut-off end: the decoder holds it for the next
 * piece, the conversion makes it U+FFFD, the check fails. White-space trimming and truncation use
 * a lighter decoder that expects valid input. The trimming and truncating functions return views,
 * so the caller's text must outlive the result.
 */
#include "lib/text.hpp"

#include <cstdint>

namespace halvore::text {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, or 0 for a byte that cannot lead.
int sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; leads above
  // 0xF4 would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow `lead` as the first continuation byte (rules out
// overlong forms, surrogates and code points above U+10FFFF).
bool valid_second(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

enum class Step { Char, Invalid, Incomplete };

// Looks at the sequence starting at data[i]; `len` gets the bytes it covers
// (for Invalid: the maximal invalid prefix, at least 1).
Step next_sequence(std::string_view data, size_t i, size_t& len) {
  auto lead = static_cast<unsigned char>(data[i]);
  int need = sequence_length(lead);
  if (need == 0) {
    len = 1;
    return Step::Invalid;
  }
  size_t k = 1;
  for (; k < static_cast<size_t>(need); ++k) {
    if (i + k >= data.size()) {
      len = k;
      return Step::Incomplete;
    }
    auto b = static_cast<unsigned char>(data[i + k]);
    bool ok = k == 1 ? valid_second(lead, b) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      // The offending byte is not counted, since it may itself start a character: E2 82 41 gives
      // an invalid prefix of 2, and the scan resumes at 41.
      len = k;
      return Step::Invalid;
    }
  }
  len = k;
  return Step::Char;
}

// Code point at s[i] and its length.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  int n = sequence_length(b0);
  // Robust on bytes that are not UTF-8: one byte, not white space.
  if (n == 0 || i + static_cast<size_t>(n) > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  // The mask keeps the lead's payload bits and each later byte adds six: E2 82 AC goes 0x2, 0x82,
  // 0x20AC.
  uint32_t cp = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = static_cast<size_t>(n);
  return cp;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  // Held bytes go in front of the new ones, so a split character is scanned again from its lead
  // byte.
  std::string data = std::move(pending_);
  pending_.clear();
  data.append(bytes);
  std::string out;
  out.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    size_t len = 0;
    switch (next_sequence(data, i, len)) {
      case Step::Char: out.append(data, i, len); break;
      case Step::Invalid: out.append(REPLACEMENT); break;
      // A sequence is cut off only where the data ends, so nothing after it is lost. At most three
      // bytes are held: E2 82 waits here until AC arrives.
      case Step::Incomplete: pending_.assign(data, i, std::string::npos); return out;
    }
    i += len;
  }
  return out;
}

std::string Utf8StreamDecoder::finish() {
  // What is held is the start of a single character, hence one replacement however many bytes it
  // has.
  bool had = !pending_.empty();
  pending_.clear();
  return had ? std::string(REPLACEMENT) : std::string();
}

std::string utf8_lossy(std::string_view bytes) {
  Utf8StreamDecoder d;
  std::string out = d.feed(bytes);
  out += d.finish();
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 0;
    if (next_sequence(bytes, i, len) != Step::Char) return false;
    i += len;
  }
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len = 1;
    uint32_t cp = decode_at(text, start, len);
    if (!is_white_space(cp)) break;
    start += len;
  }
  // The start already rests on a character to keep or on the end of the text, so text of white
  // space alone gives an empty view.
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    size_t len = 1;
    uint32_t cp = decode_at(text, k, len);
    if (!is_white_space(cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

std::string_view first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    size_t len = 1;
    decode_at(text, i, len);
    i += len;
  }
  // The offset moves by whole characters, so the cut does not split one; text with fewer than n
  // comes back whole.
  return text.substr(0, i);
}

}  // namespace halvore::text

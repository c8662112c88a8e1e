/*
 * Turns raw text into vocabulary ids in two stages. The first cleans and normalises the text and
 * splits it into words, using GLib for the Unicode work and no vocabulary; the second cuts each
 * word into known pieces. Both public entry points run the same path and differ in what they keep:
 * the piece texts, or the ids framed and cut to a limit. The vocabulary and the special ids are
 * set at construction and only read afterwards.
 */
#include "embedding/tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <glib.h>

namespace halvore::embedding {

namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

bool is_cjk(gunichar c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_whitespace(gunichar c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
  GUnicodeType t = g_unichar_type(c);
  return t == G_UNICODE_SPACE_SEPARATOR || t == G_UNICODE_LINE_SEPARATOR || t == G_UNICODE_PARAGRAPH_SEPARATOR;
}

// Every "other" category counts as control, except the three white-space
// controls, which become spaces.
bool is_control(gunichar c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE: return true;
    default: return false;
  }
}

// ASCII symbols such as "$" and "^" count as punctuation as well.
bool is_punctuation(gunichar c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONNECT_PUNCTUATION:
    case G_UNICODE_DASH_PUNCTUATION:
    case G_UNICODE_CLOSE_PUNCTUATION:
    case G_UNICODE_FINAL_PUNCTUATION:
    case G_UNICODE_INITIAL_PUNCTUATION:
    case G_UNICODE_OTHER_PUNCTUATION:
    case G_UNICODE_OPEN_PUNCTUATION: return true;
    default: return false;
  }
}

void append_utf8(std::string& out, gunichar c) {
  // GLib writes up to 6 bytes and no terminator, so the returned length decides how much is
  // appended.
  char buf[6];
  int n = g_unichar_to_utf8(c, buf);
  out.append(buf, static_cast<size_t>(n));
}

std::vector<gunichar> to_chars(const char* s, gssize len) {
  std::vector<gunichar> chars;
  const char* end = s + len;
  for (const char* p = s; p < end; p = g_utf8_next_char(p)) chars.push_back(g_utf8_get_char(p));
  return chars;
}

}  // namespace

Tokenizer::Tokenizer(std::unordered_map<std::string, int32_t> vocab) : vocab_(std::move(vocab)) {
  // Resolving the special tokens here makes an unsuitable vocabulary fail at construction instead
  // of in the middle of a text.
  auto need = [this](const char* token) {
    auto it = vocab_.find(token);
    if (it == vocab_.end()) throw std::runtime_error(std::string("vocabulary has no ") + token);
    return it->second;
  };
  cls_ = need("[CLS]");
  sep_ = need("[SEP]");
  unk_ = need("[UNK]");
  pad_ = need("[PAD]");
}

Tokenizer Tokenizer::from_vocab_lines(const std::vector<std::string>& lines) {
  std::unordered_map<std::string, int32_t> vocab;
  // emplace keeps the first entry, so a repeated line retains its earlier id while the later line
  // still uses up its number.
  for (size_t i = 0; i < lines.size(); ++i) vocab.emplace(lines[i], static_cast<int32_t>(i));
  return Tokenizer(std::move(vocab));
}

Tokenizer Tokenizer::from_vocab_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Accepts CRLF files: a leftover "\r" would become part of the token and no lookup would match
    // it. Blank lines are kept, since dropping one would shift every later id.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return from_vocab_lines(lines);
}

std::vector<std::string> Tokenizer::basic_tokenize(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD, which the cleaning below drops.
  GText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));

  // Clean, and space out CJK ideographs.
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char* p = valid.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == 0xFFFD || is_control(c)) continue;
    if (is_whitespace(c)) {
      cleaned.push_back(' ');
    } else if (is_cjk(c)) {
      // The spaces on both sides make the split below yield each ideograph as a word of its own.
      cleaned.push_back(' ');
      append_utf8(cleaned, c);
      cleaned.push_back(' ');
    } else {
      append_utf8(cleaned, c);
    }
  }

  // Strip accents, then lower-case character by character.
  GText decomposed(g_utf8_normalize(cleaned.data(), static_cast<gssize>(cleaned.size()), G_NORMALIZE_NFD));
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // collected.
    current.clear();
  };
  if (!decomposed) return words;
  for (gunichar c : to_chars(decomposed.get(), static_cast<gssize>(strlen(decomposed.get())))) {
    if (g_unichar_type(c) == G_UNICODE_NON_SPACING_MARK) continue;
    c = g_unichar_tolower(c);
    if (is_whitespace(c)) {
      flush();
    } else if (is_punctuation(c)) {
      // Flushing before and after makes each punctuation character a separate word: "a--b" gives
      // "a", "-", "-", "b".
      flush();
      append_utf8(current, c);
      flush();
    } else {
      append_utf8(current, c);
    }
  }
  // The last word has no separator after it to trigger the flush.
  flush();
  return words;
}

void Tokenizer::word_pieces(const std::string& word, std::vector<int32_t>& ids,
                            std::vector<std::string>* pieces) const {
  auto unknown = [&] {
    ids.push_back(unk_);
    if (pieces) pieces->push_back("[UNK]");
  };
  // The limit counts characters, not bytes, so a word in a multi-byte script is not rejected
  // early.
  if (static_cast<size_t>(g_utf8_strlen(word.data(), static_cast<gssize>(word.size()))) > MAX_WORD_CHARS) {
    unknown();
    return;
  }
  // Character boundaries as byte offsets, so pieces never split a character.
  std::vector<size_t> bounds;
  for (const char* p = word.data(); p < word.data() + word.size(); p = g_utf8_next_char(p))
    bounds.push_back(static_cast<size_t>(p - word.data()));
  bounds.push_back(word.size());

  // Matches are held back here until the whole word is cut, because a later failure must leave
  // none of its pieces in the output.
  std::vector<int32_t> found;
  std::vector<std::string> found_pieces;
  size_t start = 0;
  // start and end index bounds, whose last entry is the word's end; the loop stops once start
  // reaches it. An empty word therefore adds nothing.
  while (start + 1 < bounds.size()) {
    bool matched = false;
    // Tries the longest candidate first and shortens it by one character at a time. With "play"
    // and "##ing" as the only matches, "playing" has 8 bounds: end drops from 7 to 4 for "play",
    // then start is 4 and "##ing" matches at end 7.
    for (size_t end = bounds.size() - 1; end > start; --end) {
      std::string candidate = word.substr(bounds[start], bounds[end] - bounds[start]);
      if (start > 0) candidate.insert(0, "##");
      auto it = vocab_.find(candidate);
      if (it != vocab_.end()) {
        found.push_back(it->second);
        found_pieces.push_back(std::move(candidate));
        start = end;
        matched = true;
        break;
      }
    }
    // Not even a single character matched here, so the whole word becomes one [UNK], whatever was
    // found before.
    if (!matched) {
      unknown();
      return;
    }
  }
  ids.insert(ids.end(), found.begin(), found.end());
  if (pieces) pieces->insert(pieces->end(), found_pieces.begin(), found_pieces.end());
}

void Tokenizer::tokenize_ids(std::string_view text, std::vector<int32_t>& ids, std::vector<std::string>* pieces) const {
  for (const std::string& word : basic_tokenize(text)) word_pieces(word, ids, pieces);
}

std::vector<std::string> Tokenizer::tokenize(std::string_view text) const {
  std::vector<int32_t> ids;
  std::vector<std::string> pieces;
  tokenize_ids(text, ids, &pieces);
  return pieces;
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, size_t max_tokens) const {
  std::vector<int32_t> pieces;
  tokenize_ids(text, pieces, nullptr);
  // Two places are reserved for the framing ids: with a limit of 8 and 10 pieces, 6 are kept. The
  // test for less than 2 keeps the unsigned subtraction from wrapping.
  size_t keep = max_tokens < 2 ? 0 : std::min(pieces.size(), max_tokens - 2);
  std::vector<int32_t> ids;
  ids.reserve(keep + 2);
  ids.push_back(cls_);
  ids.insert(ids.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(keep));
  ids.push_back(sep_);
  return ids;
}

}  // namespace halvore::embedding

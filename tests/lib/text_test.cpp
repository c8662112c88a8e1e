#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace halvore::text {
namespace {

TEST(Utf8, LossyDecodingReplacesEachIllFormedPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xE2\x80\x94", "\xE2\x80\x94"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x80", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong form
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Utf8, StreamDecoderJoinsCharactersSplitBetweenPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string out;
  };
  const Case cases[] = {
      {{"a\xF0\x9F", "\x98",
        "\x80"
        "b"},
       "a\xF0\x9F\x98\x80"
       "b"},
      {{"\xE2", "\x80\x94"}, "\xE2\x80\x94"},
      {{"\xE2", "x"},
       "\xEF\xBF\xBD"
       "x"},                                   // the sequence broken by the next piece
      {{"ok\xF0\x9F\x98"}, "ok\xEF\xBF\xBD"},  // cut off at the end of the stream
  };
  for (const Case& c : cases) {
    Utf8StreamDecoder d;
    std::string out;
    for (const std::string& p : c.pieces) out += d.feed(p);
    out += d.finish();
    EXPECT_EQ(out, c.out);
  }
}

TEST(Text, TrimAndTruncate) {
  EXPECT_EQ(trim_ascii(" \t\r\n\v\f x y \t"), "x y");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // only ASCII white space
  EXPECT_EQ(trim_ascii("   "), "");
  EXPECT_EQ(ascii_lower("CtRl+\xC3\x89"), "ctrl+\xC3\x89");
  EXPECT_EQ(trim_white_space(" \t\r\n x y \xC2\xA0\r\n"), "x y");
  EXPECT_EQ(trim_white_space("\xE3\x80\x80"
                             "a"),
            "a");
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace halvore::text

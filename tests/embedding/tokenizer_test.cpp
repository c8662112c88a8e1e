#include "embedding/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace halvore::embedding {
namespace {

Tokenizer sample() {
  return Tokenizer::from_vocab_lines({"[PAD]", "[UNK]", "[CLS]", "[SEP]", "the", "cafe", "un", "##want", "##ed", "runn",
                                      "##ing", ",", ".", "!", "你", "好", "resume", "a", "##b"});
}

using Pieces = std::vector<std::string>;

TEST(Tokenizer, SplitsNormalisesAndCutsWords) {
  struct Case {
    const char* text;
    Pieces pieces;
  } cases[] = {
      {"The café", {"the", "cafe"}},             // lower case, accent stripped
      {"Résumé", {"resume"}},                    // combining marks after decomposition
      {"the,cafe.", {"the", ",", "cafe", "."}},  // punctuation splits words
      {"un$want", {"un", "[UNK]", "[UNK]"}},     // ASCII symbols count as punctuation
      {"你好the", {"你", "好", "the"}},          // CJK ideographs stand alone
      {"unwanted running", {"un", "##want", "##ed", "runn", "##ing"}},
      {"abx", {"[UNK]"}},                                    // a word that cannot be cut is unknown as a whole
      {"\tthe\u00a0\ncafe\r\u2028a", {"the", "cafe", "a"}},  // white space of every kind
      {"un\u200bwant\x01"
       "ed!",
       {"un", "##want", "##ed", "!"}},  // format and control characters dropped
      {"", {}},
      {" \n ", {}},
  };
  Tokenizer t = sample();
  for (const auto& c : cases) EXPECT_EQ(t.tokenize(c.text), c.pieces) << c.text;
}

TEST(Tokenizer, OverlongWordIsUnknownAndInvalidUtf8IsDropped) {
  Tokenizer t = sample();
  EXPECT_EQ(t.tokenize(std::string(100, 'a')), Pieces{"[UNK]"});  // "a" then "##a" is not in the vocabulary
  EXPECT_EQ(t.tokenize(std::string(101, 'a') + " the"), (Pieces{"[UNK]", "the"}));
  EXPECT_EQ(t.tokenize("ab"), (Pieces{"a", "##b"}));
  EXPECT_EQ(t.tokenize("the\xff\xfe cafe\xc3"), (Pieces{"the", "cafe"}));
}

TEST(Tokenizer, EncodeFramesAndTruncates) {
  Tokenizer t = sample();
  EXPECT_EQ(t.encode("the cafe", 16), (std::vector<int32_t>{2, 4, 5, 3}));
  EXPECT_EQ(t.encode("", 16), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(t.encode("the cafe the cafe", 4), (std::vector<int32_t>{2, 4, 5, 3}));
  EXPECT_EQ(t.encode("the cafe", 2), (std::vector<int32_t>{2, 3}));
}

TEST(Tokenizer, ReadsVocabularyFileAndNeedsSpecialTokens) {
  testing::TempDir dir;
  {
    std::ofstream(dir.path() / "vocab.txt") << "[PAD]\r\n[UNK]\n[CLS]\n[SEP]\nhi\n";
    std::ofstream(dir.path() / "bad.txt") << "[PAD]\n[UNK]\nhi\n";
  }
  Tokenizer t = Tokenizer::from_vocab_file(dir.path() / "vocab.txt");
  EXPECT_EQ(t.encode("Hi", 8), (std::vector<int32_t>{2, 4, 3}));
  EXPECT_EQ(t.pad_id(), 0);
  EXPECT_THROW(Tokenizer::from_vocab_file(dir.path() / "bad.txt"), std::runtime_error);
  EXPECT_THROW(Tokenizer::from_vocab_file(dir.path() / "missing.txt"), std::runtime_error);
}

}  // namespace
}  // namespace halvore::embedding

// WordPiece tokenisation of the uncased BERT family, driven by the model's own
// vocabulary file (one token a line, the line number is the token's id).
//
// Text goes through the same steps as the model saw in training: control
// characters and U+FFFD dropped, white space mapped to " ", spaces put around
// CJK ideographs, accents stripped (canonical decomposition, then the
// non-spacing marks dropped), lower-cased per character; then split on white
// space and punctuation, and each word cut greedily into the longest
// vocabulary pieces ("##" marks a piece that continues a word). A word longer
// than MAX_WORD_CHARS characters, or one that cannot be cut, becomes [UNK].
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvore::embedding {

class Tokenizer {
 public:
  static constexpr size_t MAX_WORD_CHARS = 100;

  // Reads a vocabulary file; throws std::runtime_error when it cannot be read
  // or lacks one of [CLS], [SEP], [UNK] and [PAD].
  static Tokenizer from_vocab_file(const std::filesystem::path& path);
  // The vocabulary as lines (for tests).
  static Tokenizer from_vocab_lines(const std::vector<std::string>& lines);

  // The normalised words of the text, before WordPiece (for tests).
  static std::vector<std::string> basic_tokenize(std::string_view text);

  // WordPiece pieces of the text, without [CLS]/[SEP].
  std::vector<std::string> tokenize(std::string_view text) const;

  // Token ids framed by [CLS] and [SEP], at most `max_tokens` in all (the
  // pieces are cut at the end to fit). `max_tokens` must be at least 2.
  std::vector<int32_t> encode(std::string_view text, size_t max_tokens) const;

  size_t vocab_size() const { return vocab_.size(); }
  int32_t cls_id() const { return cls_; }
  int32_t sep_id() const { return sep_; }
  int32_t unk_id() const { return unk_; }
  int32_t pad_id() const { return pad_; }

 private:
  explicit Tokenizer(std::unordered_map<std::string, int32_t> vocab);
  void word_pieces(const std::string& word, std::vector<int32_t>& ids, std::vector<std::string>* pieces) const;
  void tokenize_ids(std::string_view text, std::vector<int32_t>& ids, std::vector<std::string>* pieces) const;

  std::unordered_map<std::string, int32_t> vocab_;
  int32_t cls_ = 0, sep_ = 0, unk_ = 0, pad_ = 0;
};

}  // namespace halvore::embedding

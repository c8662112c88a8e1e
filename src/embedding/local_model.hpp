// A loaded sentence-embedding model: its tokenizer and encoder, read from a
// directory holding config.json, vocab.txt and model.safetensors.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "embedding/bert_encoder.hpp"
#include "embedding/tokenizer.hpp"

namespace halvore::embedding {

// Tokens per text, [CLS] and [SEP] included; longer texts are cut at the end.
// The model was tuned on texts of this length (its position table would
// allow 512).
inline constexpr size_t MAX_TOKENS = 256;

// Texts run through the encoder in groups of at most this many, sorted by
// length so little padding is computed; the attention scores of one group
// stay small whatever the caller hands over.
inline constexpr size_t SUB_BATCH = 32;

class LocalModel {
 public:
  // Throws std::runtime_error naming the file that could not be used.
  // `threads`: how many threads share an embedding (0: one per core).
  explicit LocalModel(const std::filesystem::path& dir, unsigned threads = 0);

  // One unit vector per text, in order.
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const;

  const Tokenizer& tokenizer() const { return tokenizer_; }
  size_t dimensions() const { return static_cast<size_t>(encoder_.config().hidden_size); }

 private:
  Tokenizer tokenizer_;
  BertEncoder encoder_;
  size_t max_tokens_;
};

}  // namespace halvore::embedding

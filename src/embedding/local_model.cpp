/*
 * Turns texts into vectors by tokenising them, encoding them in groups of similar length and
 * putting the results back in the caller's order.
 */
#include "embedding/local_model.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace halvore::embedding {

// max_tokens_ reads the encoder's configuration, so encoder_ must stay declared before it in the
// class.
LocalModel::LocalModel(const std::filesystem::path& dir, unsigned threads)
    : tokenizer_(Tokenizer::from_vocab_file(dir / "vocab.txt")),
      encoder_(BertConfig::from_file(dir / "config.json"), dir / "model.safetensors", threads),
      max_tokens_(std::min<size_t>(MAX_TOKENS, static_cast<size_t>(encoder_.config().max_positions))) {
  // Token ids index the embedding table, so a larger vocabulary could yield ids without a row; a
  // smaller one is accepted.
  if (static_cast<int64_t>(tokenizer_.vocab_size()) > encoder_.config().vocab_size)
    throw std::runtime_error("vocab.txt has more tokens than the model's embedding table");
  if (max_tokens_ < 2) throw std::runtime_error("the model's position table is too small");
}

std::vector<std::vector<float>> LocalModel::embed(const std::vector<std::string>& texts) const {
  std::vector<std::vector<int32_t>> ids;
  ids.reserve(texts.size());
  for (const auto& t : texts) ids.push_back(tokenizer_.encode(t, max_tokens_));

  std::vector<size_t> order(texts.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a].size() < ids[b].size(); });

  std::vector<std::vector<float>> out(texts.size());
  for (size_t start = 0; start < order.size(); start += SUB_BATCH) {
    size_t end = std::min(order.size(), start + SUB_BATCH);
    std::vector<std::vector<int32_t>> group;
    for (size_t i = start; i < end; ++i) group.push_back(std::move(ids[order[i]]));
    auto vectors = encoder_.embed(group);
    // Undoes the sort. With token counts 5, 3, 9 the order is 1, 0, 2, so vectors[0] belongs to
    // text 1 and goes to out[1].
    for (size_t i = start; i < end; ++i) out[order[i]] = std::move(vectors[i - start]);
  }
  return out;
}

}  // namespace halvore::embedding

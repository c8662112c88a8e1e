// The BERT encoder of a sentence-embedding model, run on the CPU:
// word, position and token-type embeddings with LayerNorm; per layer
// multi-head self-attention over the text's own tokens, a GELU feed-forward
// block, each followed by a residual sum and LayerNorm; then the mean of the
// token vectors over the text and L2 normalisation.
//
// On processors with AVX2 and FMA the layers' weight matrices are rearranged
// once at load time for the encoder's own matrix product (bert_avx2.hpp), and
// their pages of the mapped file are dropped, so the rearranged copy takes
// their place in memory rather than adding to it. Elsewhere every weight
// stays in the mapped safetensors file and BLAS does the products.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "embedding/bert_avx2.hpp"
#include "embedding/safetensors.hpp"
#include "embedding/work_pool.hpp"

namespace halvore::embedding {

struct BertConfig {
  int64_t vocab_size = 0;
  int64_t hidden_size = 0;
  int64_t num_layers = 0;
  int64_t num_heads = 0;
  int64_t intermediate_size = 0;
  int64_t max_positions = 0;
  int64_t type_vocab_size = 0;
  float layer_norm_eps = 1e-12f;

  // Reads the model's config.json; throws std::runtime_error for a missing or
  // unusable value (only the "gelu" activation is supported).
  static BertConfig from_file(const std::filesystem::path& path);
};

// Which arithmetic the encoder runs: the fastest this processor allows, or
// the BLAS path that runs on any processor.
enum class EncoderKernels { best, portable };

class BertEncoder {
 public:
  // Checks every tensor's presence and shape; throws std::runtime_error.
  // `threads`: how many threads share the work (0: one per core).
  BertEncoder(const BertConfig& config, const std::filesystem::path& safetensors, unsigned threads = 0,
              EncoderKernels kernels = EncoderKernels::best);

  // One unit vector of hidden_size components per token-id list, in order.
  // The lists may differ in length; each text only ever sees its own tokens,
  // so a text's vector does not depend on what it is batched with. Ids must
  // be below vocab_size and lists no longer than max_positions (checked).
  std::vector<std::vector<float>> embed(const std::vector<std::vector<int32_t>>& batch) const;

  const BertConfig& config() const { return config_; }
  // Whether the AVX2 path is in use.
  bool uses_avx2() const { return !packed_.empty(); }

 private:
  struct Linear {
    TensorView weight;  // [out, in]
    TensorView bias;    // [out]
  };
  struct Norm {
    TensorView gamma, beta;
  };
  struct Layer {
    Linear query, key, value, attn_out, intermediate, output;
    Norm attn_norm, out_norm;
  };

  struct PackedLayer {
    avx2::PackedWeights qkv, attn_out, intermediate, output;
  };

  // The layers over x ([rows, hidden], text b on rows b * s ...).
  void layers_blas(std::vector<float>& x, const std::vector<int64_t>& lengths, int64_t s) const;
  void layers_avx2(std::vector<float>& x, const std::vector<int64_t>& lengths, int64_t s) const;

  BertConfig config_;
  SafetensorsFile file_;
  TensorView word_, position_, token_type_;
  Norm emb_norm_;
  std::vector<Layer> layers_;
  std::vector<PackedLayer> packed_;  // empty on the BLAS path
  std::unique_ptr<WorkPool> pool_;
};

}  // namespace halvore::embedding

// The encoder's arithmetic written for x86-64 processors with AVX2 and FMA:
// a register-blocked matrix product over weights rearranged once at load
// time, with the bias and GELU applied as the results are stored; one head of
// self-attention; LayerNorm. The functions are compiled for those
// instructions whatever the build's flags, so callers must check supported()
// first. Every output value is one fixed chain of fused multiply-adds over the
// inputs in order, so it does not depend on which rows or columns are
// computed together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvore::embedding::avx2 {

// Whether this processor has AVX2 and FMA.
bool supported();

// Output columns per panel of packed weights.
inline constexpr int64_t PANEL = 24;

enum class Activation { none, gelu };

// A weight matrix [out, in] (several stacked one after the other), arranged
// as panels of PANEL output columns: for each input index, the panel's PANEL
// weights side by side. Columns past `out` in the last panel are zero.
class PackedWeights {
 public:
  struct Part {
    const float* weight;  // [rows, in], row-major
    const float* bias;    // [rows]
    int64_t rows;
  };
  PackedWeights() = default;
  PackedWeights(const std::vector<Part>& parts, int64_t in);

  int64_t out() const { return out_; }
  int64_t in() const { return in_; }
  const float* panel(int64_t p) const { return data_.get() + p * in_ * PANEL; }
  const float* bias() const { return bias_.data(); }  // padded to whole panels
  size_t bytes() const { return static_cast<size_t>(panels() * in_ * PANEL) * sizeof(float); }
  int64_t panels() const { return (out_ + PANEL - 1) / PANEL; }

 private:
  struct Free {
    void operator()(float* p) const;
  };
  int64_t out_ = 0, in_ = 0;
  std::unique_ptr<float[], Free> data_;
  std::vector<float> bias_;
};

// out[r][c] = act(bias[c] + sum_k in[r][k] * W[c][k]) for rows [0, rows) and
// columns [first_col, end_col); first_col must be a multiple of PANEL.
void linear(const float* in, int64_t in_stride, int64_t rows, const PackedWeights& w, int64_t first_col,
            int64_t end_col, float* out, int64_t out_stride, Activation act);

// Self-attention of one head for the queries [first, first + count) of a
// text of `len` tokens: q, k and v point at the head's first column of the
// text's first row, rows `stride` apart, `width` columns per head. Writes the
// context rows of those queries to ctx (rows ctx_stride apart).
void attention(const float* q, const float* k, const float* v, int64_t stride, int64_t len, int64_t width,
               int64_t first, int64_t count, float scale, float* ctx, int64_t ctx_stride);

// x[r] = LayerNorm(x[r] + add[r]) for each of the `rows` rows (add may be
// null).
void add_norm(float* x, const float* add, int64_t rows, int64_t width, const float* gamma, const float* beta,
              float eps);

// Eight-wide GELU (with erf) and exp, applied in place to n values; exposed
// for the tests that hold them against the C library.
void gelu_values(float* x, size_t n);
void exp_values(float* x, size_t n);

}  // namespace halvore::embedding::avx2

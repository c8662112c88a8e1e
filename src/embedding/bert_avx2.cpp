/*
 * Packs weight matrices into aligned column panels and runs the encoder's arithmetic over them
 * eight floats at a time. product() cuts a matrix product into depth blocks, then panels, then
 * tiles of a few rows, and tile() does the multiply-adds. linear() hands it packed weights;
 * attention() builds panels of keys and values itself and calls it twice, with a softmax between.
 * add_norm() and the in-place maps stay outside that path but share the lane helpers and the exp
 * and GELU approximations. Away from x86-64 the kernels are stubs that throw.
 */
#include "embedding/bert_avx2.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace halvore::embedding::avx2 {

// The block comes from std::aligned_alloc, so it has to go back through std::free; the default
// deleter of a float[] pointer would use delete[].
void PackedWeights::Free::operator()(float* p) const { std::free(p); }

// Stacks the parts' rows as consecutive output columns and copies them in panel order, so the
// source floats are not needed afterwards. The weight of output column c for input k lands in
// panel c / PANEL at k * PANEL + c % PANEL: column 30 is in panel 1 at k * 24 + 6.
PackedWeights::PackedWeights(const std::vector<Part>& parts, int64_t in) : in_(in) {
  for (const Part& part : parts) out_ += part.rows;
  const size_t count = static_cast<size_t>(panels() * in_ * PANEL);
  // aligned_alloc wants a size that is a multiple of the alignment, so 400 bytes become 448. The
  // minimum of 64 below keeps an empty matrix from asking for zero bytes, where a null result
  // would look like exhausted memory.
  const size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
  data_.reset(static_cast<float*>(std::aligned_alloc(64, std::max<size_t>(bytes, 64))));
  if (!data_) throw std::bad_alloc();
  // The last panel may have fewer than PANEL real columns, yet tile() loads whole vectors of
  // weights, so the spare columns must hold defined values.
  std::fill(data_.get(), data_.get() + count, 0.0f);
  // Padded to whole panels because tile() loads the bias eight floats at a time, even for a partly
  // filled panel.
  bias_.assign(static_cast<size_t>(panels() * PANEL), 0.0f);
  // Where each output column's weights and bias come from.
  std::vector<const float*> rows;
  for (const Part& part : parts)
    for (int64_t r = 0; r < part.rows; ++r) {
      // rows.size() is the output column number and runs on across parts: with parts of 384 rows,
      // row 0 of the second part is column 384.
      bias_[rows.size()] = part.bias[r];
      rows.push_back(part.weight + r * in_);
    }
  for (int64_t p = 0; p < panels(); ++p) {
    // Less than PANEL in a partly filled last panel: with 100 columns, panel 4 has 100 - 96 = 4.
    const int64_t n = std::min(PANEL, out_ - p * PANEL);
    float* dst = data_.get() + p * in_ * PANEL;
    for (int64_t k = 0; k < in_; ++k)
      for (int64_t j = 0; j < n; ++j) dst[k * PANEL + j] = rows[static_cast<size_t>(p * PANEL + j)][k];
  }
}

}  // namespace halvore::embedding::avx2

#if defined(__x86_64__)

#include <immintrin.h>

#include "lib/cpu.hpp"

// The attribute goes on the small helpers as well as the kernels, since a helper compiled for
// other instructions could not be inlined into them.
#define HALVORE_AVX2 __attribute__((target("avx2,fma")))

namespace halvore::embedding::avx2 {

namespace {

// The attention's products take panels of ATTENTION_PANEL columns, which
// divide the usual text lengths and head widths (multiples of 16) evenly.
constexpr int64_t ATTENTION_PANEL = 16;
// The inputs are taken this many at a time, so that a panel's block of
// weights (K_BLOCK x PANEL floats, 24 KB) stays in the level-1 cache while
// every row tile of the piece runs over it.
constexpr int64_t K_BLOCK = 256;

// Mask with the lanes whose index is below n set to all ones: n = 3 sets lanes 0 to 2. The clamp
// lets callers pass a negative n for no lanes, or more than 8 for a full vector.
HALVORE_AVX2 inline __m256i lanes_below(int64_t n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<int64_t>(n, 0, 8))),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Folds the upper half onto the lower, then pairs, then the last two, giving ((v0+v4)+(v2+v6)) +
// ((v1+v5)+(v3+v7)). The grouping decides how the sum rounds.
HALVORE_AVX2 inline float sum_lanes(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

HALVORE_AVX2 inline float max_lanes(__m256 v) {
  __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_max_ps(s, _mm_movehl_ps(s, s));
  s = _mm_max_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// exp(x) for x up to 88, within about one unit in the last place; below
// -87.3 it gives 2^-126 rather than a subnormal.
HALVORE_AVX2 inline __m256 exp8(__m256 x) {
  // The limits keep n between -126 and 127, so the exponent field built below stays between 1 and
  // 254 and cannot run into the sign bit or the code for infinity.
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.3365f)), _mm256_set1_ps(88.0f));
  // Splits x into n ln 2 + r with r at most about 0.35 either way, where a short polynomial is
  // enough. For x = 1, n is 1 and r is 0.307; exp(r) is 1.359, and doubling it gives 2.718.
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // x - n ln 2, with ln 2 in two parts so the first product is exact.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  // The first part slightly exceeds ln 2, so this correction is negative and adds a little back
  // for positive n.
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 y = _mm256_set1_ps(1.9875691500e-4f);
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.3981999507e-3f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(8.3334519073e-3f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(4.1665795894e-2f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(1.6666665459e-1f));
  y = _mm256_fmadd_ps(y, r, _mm256_set1_ps(5.0000001201e-1f));
  // The last step adds the series' leading terms: y * r * r + (1 + r).
  y = _mm256_fmadd_ps(y, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // Builds 2^n directly as a float by placing n + 127 in the exponent bits; n = 1 gives 128 << 23,
  // which is 2.0.
  const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(e));
}

// 0.5 x (1 + erf(x / sqrt 2)). erf is a rational function of degree 13 over
// 8 on [-4, 4], within 1e-7 of the true value there; beyond, erf is 1 to
// single precision.
HALVORE_AVX2 inline __m256 gelu8(__m256 x) {
  __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f));
  // z saturates for x beyond about 5.66 in either direction, keeping the rational function inside
  // its fitted range.
  z = _mm256_min_ps(_mm256_max_ps(z, _mm256_set1_ps(-4.0f)), _mm256_set1_ps(4.0f));
  const __m256 z2 = _mm256_mul_ps(z, z);
  __m256 p = _mm256_set1_ps(-2.72614225801306e-10f);
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(2.77068142495902e-08f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-2.10102402082508e-06f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-5.69250639462346e-05f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-7.34990630326855e-04f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-2.95459980854025e-03f));
  p = _mm256_fmadd_ps(p, z2, _mm256_set1_ps(-1.60960333262415e-02f));
  // The numerator's polynomial is even in z; this factor makes it odd, so erf(-z) = -erf(z) holds
  // by construction.
  p = _mm256_mul_ps(p, z);
  __m256 q = _mm256_set1_ps(-1.45660718464996e-05f);
  q = _mm256_fmadd_ps(q, z2, _mm256_set1_ps(-2.13374055278905e-04f));
  q = _mm256_fmadd_ps(q, z2, _mm256_set1_ps(-1.68282697438203e-03f));
  q = _mm256_fmadd_ps(q, z2, _mm256_set1_ps(-7.37332916720468e-03f));
  q = _mm256_fmadd_ps(q, z2, _mm256_set1_ps(-1.42647390514189e-02f));
  const __m256 erf = _mm256_div_ps(p, q);
  const __m256 half_x = _mm256_mul_ps(x, _mm256_set1_ps(0.5f));
  // Uses the unclamped x, so large positive inputs come out as about x. For x = 1, erf is 0.683
  // and the result is 0.5 * 0.683 + 0.5 = 0.841.
  return _mm256_fmadd_ps(half_x, erf, half_x);
}

// c[r][j] (r < MR, j < valid <= 8 VECTORS) = start + sum over kc inputs of
// a[r][k] * b[k][j], where start is bias[j] (zero without a bias) when
// `bias_start`, else c's own value; GELU on the way out when `gelu`.
template <int MR, int VECTORS>
HALVORE_AVX2 void tile(const float* a, int64_t lda, const float* b, int64_t kc, float* c, int64_t ldc, bool bias_start,
                       const float* bias, int64_t valid, bool gelu) {
  // The running sums are meant to stay in registers for the whole k loop; c is read before it and
  // written after it.
  __m256 acc[MR][VECTORS];
  // One mask per vector: with three vectors and valid = 10 they cover 8, 2 and 0 lanes.
  __m256i mask[VECTORS];
  constexpr int64_t WIDTH = 8 * VECTORS;
  const bool whole = valid == WIDTH;
#pragma GCC unroll 4
  for (int v = 0; v < VECTORS; ++v) mask[v] = lanes_below(valid - 8 * v);
  // The first depth block starts from the bias. Later blocks resume from the partial sums that the
  // block before left in c, so blocks must run in order of k.
  if (bias_start) {
#pragma GCC unroll 4
    for (int v = 0; v < VECTORS; ++v) {
      // Reads full vectors, so a bias must be padded to the panel width. Lanes past `valid` may
      // hold anything here, as the masked store drops them.
      const __m256 start = bias ? _mm256_loadu_ps(bias + 8 * v) : _mm256_setzero_ps();
#pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) acc[r][v] = start;
    }
  } else {
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 4
      for (int v = 0; v < VECTORS; ++v)
        acc[r][v] = whole ? _mm256_loadu_ps(c + r * ldc + 8 * v) : _mm256_maskload_ps(c + r * ldc + 8 * v, mask[v]);
  }
  for (int64_t k = 0; k < kc; ++k) {
    __m256 w[VECTORS];
#pragma GCC unroll 4
    for (int v = 0; v < VECTORS; ++v) w[v] = _mm256_loadu_ps(b + k * WIDTH + 8 * v);
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
      // One input value multiplies its whole line of panel weights, which adds input k to WIDTH
      // output columns at once.
      const __m256 x = _mm256_broadcast_ss(a + r * lda + k);
#pragma GCC unroll 4
      for (int v = 0; v < VECTORS; ++v) acc[r][v] = _mm256_fmadd_ps(x, w[v], acc[r][v]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < MR; ++r)
#pragma GCC unroll 4
    for (int v = 0; v < VECTORS; ++v) {
      const __m256 out = gelu ? gelu8(acc[r][v]) : acc[r][v];
      // A masked store leaves the floats of c past the valid columns as they were; they can belong
      // to a neighbouring attention head.
      if (whole)
        _mm256_storeu_ps(c + r * ldc + 8 * v, out);
      else
        _mm256_maskstore_ps(c + r * ldc + 8 * v, mask[v], out);
    }
}

using Tile = void (*)(const float*, int64_t, const float*, int64_t, float*, int64_t, bool, const float*, int64_t, bool);

// c[r][col] = start[col] + sum_k a[r][k] * B[k][col] for rows [0, rows) and
// columns [first_col, end_col), B given as panels of 8 VECTORS columns,
// `panel_stride` floats apart (panel p holds columns p * 8 VECTORS ...).
// start is bias (zero when null). Register tiles of ROWS rows: ROWS x
// VECTORS sums take 12 of the 16 registers.
template <int VECTORS, int ROWS>
HALVORE_AVX2 void product(const float* a, int64_t lda, int64_t rows, const float* panels, int64_t panel_stride,
                          int64_t depth, int64_t first_col, int64_t end_col, const float* bias, float* c, int64_t ldc,
                          bool gelu) {
  // Twelve sums leave four registers, enough for up to three weight vectors and the broadcast
  // input. The limit of 6 rows matches the length of the table below.
  static_assert(ROWS * VECTORS <= 12 && ROWS <= 6);
  constexpr int64_t WIDTH = 8 * VECTORS;
  // Indexed by the number of leftover rows, which is below ROWS. Entries for taller tiles fall
  // back to the one-row tile and are not reached.
  static constexpr Tile tiles[] = {
      nullptr,
      tile<1, VECTORS>,
      tile < 2 <= ROWS ? 2 : 1,
      VECTORS >,
      tile < 3 <= ROWS ? 3 : 1,
      VECTORS >
      , tile < 4 <= ROWS ? 4 : 1, VECTORS >, tile < 5 <= ROWS ? 5 : 1, VECTORS >, tile < 6 <= ROWS ? 6 : 1, VECTORS > };
  // Splits the depth into nearly equal blocks instead of full ones and a short rest: 384 inputs
  // become 192 + 192, not 256 + 128. The depth must be at least 1, since `blocks` is a divisor.
  const int64_t blocks = (depth + K_BLOCK - 1) / K_BLOCK;
  const int64_t block = (depth + blocks - 1) / blocks;
  for (int64_t k0 = 0; k0 < depth; k0 += block) {
    const int64_t kc = std::min(block, depth - k0);
    // GELU is not additive, so it must wait for the block that completes the sums.
    const bool first = k0 == 0, last = k0 + kc >= depth;
    for (int64_t col = first_col; col < end_col; col += WIDTH) {
      // The division finds the right panel only when first_col is a multiple of WIDTH; k0 * WIDTH
      // then skips the inputs already summed.
      const float* b = panels + (col / WIDTH) * panel_stride + k0 * WIDTH;
      const float* start = bias ? bias + col : nullptr;
      const int64_t valid = std::min(WIDTH, end_col - col);
      const bool act = gelu && last;
      int64_t r = 0;
      // Full tiles first, then one shorter tile for the rest: 10 rows with ROWS = 4 run as 4, 4
      // and 2.
      for (; r + ROWS <= rows; r += ROWS)
        tile<ROWS, VECTORS>(a + r * lda + k0, lda, b, kc, c + r * ldc + col, ldc, first, start, valid, act);
      if (r < rows) tiles[rows - r](a + r * lda + k0, lda, b, kc, c + r * ldc + col, ldc, first, start, valid, act);
    }
  }
}

// Working buffers that attention() keeps per thread, so their capacity is reused from call to
// call.
struct Scratch {
  std::vector<float> keys, values, scores;
};

}  // namespace

bool supported() { return cpu::has_avx2_fma(); }

HALVORE_AVX2 void linear(const float* in, int64_t in_stride, int64_t rows, const PackedWeights& w, int64_t first_col,
                         int64_t end_col, float* out, int64_t out_stride, Activation act) {
  // Tiles of 4 rows by 3 vectors match the 24-column panels; consecutive panels lie in() * PANEL
  // floats apart.
  product<PANEL / 8, 4>(in, in_stride, rows, w.panel(0), w.in() * PANEL, w.in(), first_col, end_col, w.bias(), out,
                        out_stride, act == Activation::gelu);
}

// Computes the scores of the chosen queries against all len keys, turns each score row into
// softmax weights in place, and multiplies those by the values. Each call rearranges the keys and
// values anew, so splitting a text's queries over several calls repeats that work.
HALVORE_AVX2 void attention(const float* q, const float* k, const float* v, int64_t stride, int64_t len, int64_t width,
                            int64_t first, int64_t count, float scale, float* ctx, int64_t ctx_stride) {
  thread_local Scratch scratch;
  constexpr int64_t P = ATTENTION_PANEL;
  // Rounds the score columns up to whole panels: 20 tokens give 2 panels and rows of 32 scores.
  const int64_t key_panels = (len + P - 1) / P, padded = key_panels * P;
  const int64_t value_panels = (width + P - 1) / P;
  // The keys as panels over the key index (the scores' columns), the values
  // as panels over the head's columns.
  scratch.keys.assign(static_cast<size_t>(padded * width), 0.0f);
  for (int64_t t = 0; t < len; ++t) {
    // A score column is a token, so token t becomes lane t % P of panel t / P, with the head's
    // width as depth. Token 20 goes to lane 4 of panel 1.
    float* dst = scratch.keys.data() + (t / P) * width * P + t % P;
    for (int64_t i = 0; i < width; ++i) dst[i * P] = k[t * stride + i];
  }
  // For the second product the tokens are the depth and the head's columns form the panels, so
  // runs of a value row can be copied as they are.
  scratch.values.assign(static_cast<size_t>(value_panels * len * P), 0.0f);
  for (int64_t p = 0; p < value_panels; ++p) {
    const int64_t n = std::min(P, width - p * P);
    for (int64_t t = 0; t < len; ++t)
      std::memcpy(scratch.values.data() + (p * len + t) * P, v + t * stride + p * P,
                  static_cast<size_t>(n) * sizeof(float));
  }
  // Old contents may stay: the product starts from zero and writes all the padded columns.
  scratch.scores.resize(static_cast<size_t>(count * padded));
  float* s = scratch.scores.data();
  product<P / 8, 6>(q + first * stride, stride, count, scratch.keys.data(), width * P, width, 0, padded, nullptr, s,
                    padded, false);

  const __m256 scale8 = _mm256_set1_ps(scale);
  // Selects the last len % 8 scores, keeping the padding columns out of the softmax.
  const __m256i tail = lanes_below(len % 8);
  const int64_t whole = len - len % 8;
  for (int64_t r = 0; r < count; ++r) {
    float* row = s + r * padded;
    __m256 mx = _mm256_set1_ps(-INFINITY);
    for (int64_t c = 0; c < whole; c += 8) mx = _mm256_max_ps(mx, _mm256_loadu_ps(row + c));
    // A masked load gives zero in the unused lanes, which would win over scores that are all
    // negative; the blend puts minus infinity there instead.
    if (whole < len)
      mx = _mm256_max_ps(mx, _mm256_blendv_ps(_mm256_set1_ps(-INFINITY), _mm256_maskload_ps(row + whole, tail),
                                              _mm256_castsi256_ps(tail)));
    // With the row's maximum subtracted, and a positive scale, the largest exponent is 0. exp
    // cannot overflow and the sum is at least about 1, so the division below is sound for finite
    // scores.
    const __m256 top = _mm256_set1_ps(max_lanes(mx));
    __m256 sum = _mm256_setzero_ps();
    for (int64_t c = 0; c < whole; c += 8) {
      // Scores 2 and 0 with scale 0.5 give exp(0) = 1 and exp(-1) = 0.368, hence weights of 0.731
      // and 0.269.
      const __m256 e = exp8(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + c), top), scale8));
      _mm256_storeu_ps(row + c, e);
      sum = _mm256_add_ps(sum, e);
    }
    if (whole < len) {
      __m256 e = exp8(_mm256_mul_ps(_mm256_sub_ps(_mm256_maskload_ps(row + whole, tail), top), scale8));
      // The unused lanes hold exp of (0 - top) * scale, which is not zero, and must be cleared
      // before they reach the sum.
      e = _mm256_and_ps(e, _mm256_castsi256_ps(tail));
      _mm256_maskstore_ps(row + whole, tail, e);
      sum = _mm256_add_ps(sum, e);
    }
    const __m256 inv = _mm256_set1_ps(1.0f / sum_lanes(sum));
    for (int64_t c = 0; c < whole; c += 8) _mm256_storeu_ps(row + c, _mm256_mul_ps(_mm256_loadu_ps(row + c), inv));
    if (whole < len) _mm256_maskstore_ps(row + whole, tail, _mm256_mul_ps(_mm256_maskload_ps(row + whole, tail), inv));
  }
  // A depth of len passes over the padded score columns, and ending at `width` keeps the stores
  // out of the next head's columns in ctx.
  product<P / 8, 6>(s, padded, count, scratch.values.data(), len * P, len, 0, width, nullptr, ctx + first * ctx_stride,
                    ctx_stride, false);
}

// Three passes over each row: add and take the mean, sum the squared deviations, then scale and
// shift. Rows are `width` floats apart in both x and add, and x is overwritten.
HALVORE_AVX2 void add_norm(float* x, const float* add, int64_t rows, int64_t width, const float* gamma,
                           const float* beta, float eps) {
  const int64_t whole = width - width % 8;
  for (int64_t r = 0; r < rows; ++r) {
    float* row = x + r * width;
    const float* plus = add ? add + r * width : nullptr;
    __m256 acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < whole; i += 8) {
      __m256 v = _mm256_loadu_ps(row + i);
      if (plus) {
        v = _mm256_add_ps(v, _mm256_loadu_ps(plus + i));
        // Stored back because the two later passes read the row again.
        _mm256_storeu_ps(row + i, v);
      }
      acc = _mm256_add_ps(acc, v);
    }
    float total = sum_lanes(acc);
    for (int64_t i = whole; i < width; ++i) {
      if (plus) row[i] += plus[i];
      total += row[i];
    }
    const float mean = total / static_cast<float>(width);
    const __m256 mean8 = _mm256_set1_ps(mean);
    acc = _mm256_setzero_ps();
    for (int64_t i = 0; i < whole; i += 8) {
      const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(row + i), mean8);
      acc = _mm256_fmadd_ps(d, d, acc);
    }
    float squares = sum_lanes(acc);
    for (int64_t i = whole; i < width; ++i) squares += (row[i] - mean) * (row[i] - mean);
    // eps sits inside the root, so a constant row, whose variance is 0, still has a finite factor
    // when eps is positive and comes out as beta.
    const float inv = 1.0f / std::sqrt(squares / static_cast<float>(width) + eps);
    const __m256 inv8 = _mm256_set1_ps(inv);
    for (int64_t i = 0; i < whole; i += 8) {
      const __m256 d = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + i), mean8), inv8);
      _mm256_storeu_ps(row + i, _mm256_fmadd_ps(d, _mm256_loadu_ps(gamma + i), _mm256_loadu_ps(beta + i)));
    }
    for (int64_t i = whole; i < width; ++i) row[i] = (row[i] - mean) * inv * gamma[i] + beta[i];
  }
}

// x[i] = f(x[i]) eight values at a time, the tail through a masked load.
template <class F>
HALVORE_AVX2 inline void map_values(float* x, size_t n, F f) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, f(_mm256_loadu_ps(x + i)));
  if (i < n) {
    // f also runs on the zeros in the unused lanes, but the masked store discards them, so f must
    // treat lanes independently.
    const __m256i m = lanes_below(static_cast<int64_t>(n - i));
    _mm256_maskstore_ps(x + i, m, f(_mm256_maskload_ps(x + i, m)));
  }
}

HALVORE_AVX2 void gelu_values(float* x, size_t n) {
  // The lambda carries its own target attribute because it does not inherit the one of the
  // enclosing function.
  map_values(x, n, [](__m256 v) HALVORE_AVX2 { return gelu8(v); });
}

HALVORE_AVX2 void exp_values(float* x, size_t n) {
  map_values(x, n, [](__m256 v) HALVORE_AVX2 { return exp8(v); });
}

}  // namespace halvore::embedding::avx2

#else  // no x86-64: supported() is false and nothing below is ever called

#include <stdexcept>

namespace halvore::embedding::avx2 {

bool supported() { return false; }

// The throwing stubs keep the header's functions defined here, so callers link unchanged and
// choose at run time through supported().
void linear(const float*, int64_t, int64_t, const PackedWeights&, int64_t, int64_t, float*, int64_t, Activation) {
  throw std::logic_error("AVX2 kernels called on a processor without them");
}
void attention(const float*, const float*, const float*, int64_t, int64_t, int64_t, int64_t, int64_t, float, float*,
               int64_t) {
  throw std::logic_error("AVX2 kernels called on a processor without them");
}
void add_norm(float*, const float*, int64_t, int64_t, const float*, const float*, float) {
  throw std::logic_error("AVX2 kernels called on a processor without them");
}
void gelu_values(float*, size_t) { throw std::logic_error("AVX2 kernels called on a processor without them"); }
void exp_values(float*, size_t) { throw std::logic_error("AVX2 kernels called on a processor without them"); }

}  // namespace halvore::embedding::avx2

#endif

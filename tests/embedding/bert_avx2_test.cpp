/*
 * Compares the AVX2 kernels (linear, attention, add_norm, gelu_values and exp_values) with plain
 * loops that compute the same results in double precision. The test bodies draw their inputs from
 * the fixture's random generator or list them by hand, run one kernel and then recompute the
 * outputs element by element. The output buffers of linear and attention are filled with -7
 * beforehand, so a write outside the requested columns or queries shows up as a changed value. The
 * fixture skips the tests on a processor without AVX2 and FMA.
 */
#include "embedding/bert_avx2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace halvore::embedding::avx2 {
namespace {

class Avx2 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp also keeps the test body from running, so no AVX2 instruction is
    // executed on a processor that lacks it.
    if (!supported()) GTEST_SKIP() << "no AVX2 and FMA on this processor";
  }
  std::vector<float> random(size_t n) {
    std::vector<float> v(n);
    for (float& f : v) f = normal_(rng_);
    return v;
  }
  // GoogleTest builds a new fixture object for each test, so the sequence starts again at this
  // seed and the inputs of one test do not depend on which others ran. Within a test the values do
  // depend on the order of the random() calls.
  std::mt19937 rng_{11};
  std::normal_distribution<float> normal_{0.0f, 1.0f};
};

// The exact form of GELU, with erf rather than the tanh approximation. Working in double keeps the
// reference's own rounding far below the tolerances used here.
double gelu(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }

TEST_F(Avx2, LinearMatchesPlainSumsAtAwkwardShapes) {
  struct Case {
    int64_t rows, in, out, first_col, end_col;
    Activation act;
  };
  // Row counts off the register tile, widths off the vector and the panel,
  // inputs spanning several cache blocks, pieces that end inside a panel.
  const Case cases[] = {
      {1, 1, 1, 0, 1, Activation::none},
      {3, 7, 5, 0, 5, Activation::gelu},
      {9, 33, 50, 24, 50, Activation::none},
      {4, 384, 72, 0, 72, Activation::gelu},
      {6, 600, 97, 48, 96, Activation::none},
      {13, 1537, 30, 0, 30, Activation::gelu},
      {2, 40, 2 * PANEL + 1, PANEL, 2 * PANEL + 1, Activation::none},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.rows) + "x" + std::to_string(c.in) + "->" + std::to_string(c.out) +
                             " cols " + std::to_string(c.first_col) + ".." + std::to_string(c.end_col);
    // Two stacked parts, the way the query, key and value weights are packed.
    const int64_t top = c.out / 2;
    auto w = random(static_cast<size_t>(c.out * c.in)), bias = random(static_cast<size_t>(c.out));
    // The weights are stored row by row, in floats per output, so the second part starts top * in
    // floats into w. With out = 5 the parts hold 2 and 3 outputs; with out = 1 top is 0 and the
    // first part is empty.
    PackedWeights packed({{w.data(), bias.data(), top}, {w.data() + top * c.in, bias.data() + top, c.out - top}}, c.in);
    ASSERT_EQ(packed.out(), c.out);
    // Strides wider than the rows make a kernel that steps by the width instead of the stride read
    // or write the wrong place. The five spare output columns must keep their -7.
    const int64_t in_stride = c.in + 3, out_stride = c.out + 5;
    auto in = random(static_cast<size_t>(c.rows * in_stride));
    std::vector<float> out(static_cast<size_t>(c.rows * out_stride), -7.0f);
    // The output pointer refers to column 0, not to first_col: a piece lands at its absolute
    // columns, which is how the checks below index it.
    linear(in.data(), in_stride, c.rows, packed, c.first_col, c.end_col, out.data(), out_stride, c.act);
    for (int64_t r = 0; r < c.rows; ++r)
      for (int64_t col = 0; col < out_stride; ++col) {
        const float got = out[static_cast<size_t>(r * out_stride + col)];
        if (col < c.first_col || col >= c.end_col) {
          ASSERT_EQ(got, -7.0f) << what << ": wrote outside the piece at " << r << "," << col;
          continue;
        }
        double want = bias[static_cast<size_t>(col)];
        for (int64_t k = 0; k < c.in; ++k)
          want += double{in[static_cast<size_t>(r * in_stride + k)]} * w[static_cast<size_t>(col * c.in + k)];
        if (c.act == Activation::gelu) want = gelu(want);
        // Rounding errors grow with the number of summed products, so the tolerance rises with the
        // square root of the input width: about 3.9e-5 for 384 inputs, times 1 + |want|.
        ASSERT_NEAR(got, want, 2e-6 * std::sqrt(double(c.in)) * (1 + std::abs(want)))
            << what << " at " << r << "," << col;
      }
  }
}

TEST_F(Avx2, AttentionMatchesPlainSoftmaxForQueryRanges) {
  struct Case {
    int64_t len, width, first, count;
  };
  // Query counts with every remainder of the register tile, lengths and
  // widths on and off the panel.
  const Case cases[] = {{1, 8, 0, 1},      {5, 8, 1, 3},    {9, 64, 0, 9},   {31, 64, 7, 20},
                        {130, 64, 64, 66}, {48, 24, 47, 1}, {40, 64, 0, 40}, {17, 16, 0, 17}};
  for (const Case& c : cases) {
    const std::string what = "len " + std::to_string(c.len) + " width " + std::to_string(c.width) + " queries " +
                             std::to_string(c.first) + "+" + std::to_string(c.count);
    // Query, key and value side by side in rows, as the encoder keeps them.
    const int64_t stride = 3 * c.width + 2;
    // For width 8 the stride is 26: q at 0, k at 8, v at 16 and two unused floats at the end of
    // the row.
    auto rows = random(static_cast<size_t>(c.len * stride));
    const float* q = rows.data();
    const float* k = q + c.width;
    const float* v = k + c.width;
    const int64_t ctx_stride = c.width + 1;
    std::vector<float> ctx(static_cast<size_t>(c.len * ctx_stride), -7.0f);
    const float scale = 1.0f / std::sqrt(static_cast<float>(c.width));
    // Keys and values are taken from all len rows even when few queries are asked for. The result
    // for query i goes to row i of ctx, counted from the start and not from first.
    attention(q, k, v, stride, c.len, c.width, c.first, c.count, scale, ctx.data(), ctx_stride);
    for (int64_t i = 0; i < c.len; ++i) {
      const bool asked = i >= c.first && i < c.first + c.count;
      std::vector<double> p(static_cast<size_t>(c.len));
      double top = -INFINITY, sum = 0;
      for (int64_t j = 0; j < c.len; ++j) {
        double dot = 0;
        for (int64_t e = 0; e < c.width; ++e) dot += double{q[i * stride + e]} * k[j * stride + e];
        p[static_cast<size_t>(j)] = dot * scale;
        top = std::max(top, p[static_cast<size_t>(j)]);
      }
      // Subtracting the largest score makes the largest term exp(0) = 1, so nothing overflows and
      // the sum is at least 1. The inner assignment stores the unnormalised weight back into p;
      // the division by sum follows below.
      for (double& x : p) sum += x = std::exp(x - top);
      for (int64_t e = 0; e < ctx_stride; ++e) {
        const float got = ctx[static_cast<size_t>(i * ctx_stride + e)];
        // Column width is the one spare column of ctx_stride, so it must stay untouched in the
        // rows that were asked for too.
        if (!asked || e == c.width) {
          ASSERT_EQ(got, -7.0f) << what << ": wrote outside the queries at " << i << "," << e;
          continue;
        }
        double want = 0;
        for (int64_t j = 0; j < c.len; ++j) want += p[static_cast<size_t>(j)] / sum * v[j * stride + e];
        ASSERT_NEAR(got, want, 1e-5) << what << " at " << i << "," << e;
      }
    }
  }
}

TEST_F(Avx2, AddNormMatchesPlainLayerNorm) {
  // Width 1 is the degenerate case: the value equals its mean, the variance is 0, the epsilon
  // keeps the division finite and the result is beta alone.
  for (int64_t width : {1, 8, 13, 384}) {
    for (bool with_add : {false, true}) {
      const int64_t rows = 3;
      auto x = random(static_cast<size_t>(rows * width)), add = random(x.size());
      auto gamma = random(static_cast<size_t>(width)), beta = random(static_cast<size_t>(width));
      for (float& f : x) f = f * 4 + 10;  // a large mean
      // add_norm works in place, so x stays behind as the input for the reference. A null add
      // means normalising without a sum.
      auto got = x;
      add_norm(got.data(), with_add ? add.data() : nullptr, rows, width, gamma.data(), beta.data(), 1e-12f);
      for (int64_t r = 0; r < rows; ++r) {
        std::vector<double> row(static_cast<size_t>(width));
        double mean = 0, var = 0;
        for (int64_t i = 0; i < width; ++i) {
          const auto at = static_cast<size_t>(r * width + i);
          row[static_cast<size_t>(i)] = double{x[at]} + (with_add ? add[at] : 0.0);
          mean += row[static_cast<size_t>(i)] / static_cast<double>(width);
        }
        // The variance divides by width, not width - 1, as layer normalisation defines it.
        for (double f : row) var += (f - mean) * (f - mean) / static_cast<double>(width);
        for (int64_t i = 0; i < width; ++i) {
          const double want =
              (row[static_cast<size_t>(i)] - mean) / std::sqrt(var + 1e-12) * gamma[static_cast<size_t>(i)] +
              beta[static_cast<size_t>(i)];
          ASSERT_NEAR(got[static_cast<size_t>(r * width + i)], want, 1e-5)
              << "width " << width << " add " << with_add << " at " << r << "," << i;
        }
      }
    }
  }
}

TEST_F(Avx2, GeluAndExpFollowTheCLibrary) {
  // Both ends of each range, zero, and the points where the approximations
  // change behaviour (erf's clamp at 4 sqrt 2; exp's lower clamp).
  std::vector<float> gelu_in{-1e4f, -30,  -5.66f, -5.65f, -3,    -1,    -1e-3f, 0,
                             1e-6f, 0.5f, 1,      2.5f,   5.65f, 5.66f, 30,     1e4f};
  // The top value 88 still fits: e^88 is about 1.7e38, while the largest float is about 3.4e38.
  std::vector<float> exp_in{-1e4f, -100, -87.4f, -87.3f, -50, -10, -1, -1e-4f, 0, 1e-4f, 0.5f, 1, 10, 50, 87, 88};
  for (float x = -8; x <= 8; x += 0.01f) {
    gelu_in.push_back(x);
    exp_in.push_back(x * 10);
  }
  // The kernels overwrite their argument, so they get copies and the references are computed from
  // the untouched inputs.
  auto g = gelu_in, e = exp_in;
  gelu_values(g.data(), g.size());
  exp_values(e.data(), e.size());
  // The tolerance is absolute up to |x| = 1 and grows with |x| beyond it, giving 6e-6 at 30. The
  // exp check below is purely relative, since its results span many orders of magnitude.
  for (size_t i = 0; i < g.size(); ++i)
    ASSERT_NEAR(g[i], gelu(gelu_in[i]), 2e-7 * std::max(1.0, std::abs(double{gelu_in[i]}))) << "gelu " << gelu_in[i];
  for (size_t i = 0; i < e.size(); ++i) {
    const double want = std::exp(double{exp_in[i]});
    // Below the clamp the result is the smallest normal number rather than a
    // subnormal or zero; both are nothing beside a softmax's largest term 1.
    if (exp_in[i] < -87.3f)
      ASSERT_LE(e[i], 1.2e-38f) << "exp " << exp_in[i];
    else
      ASSERT_NEAR(e[i], want, 3e-7 * want) << "exp " << exp_in[i];
  }
}

}  // namespace
}  // namespace halvore::embedding::avx2

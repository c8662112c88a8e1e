#include "capture/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "capture/parallel.hpp"

namespace halvore::capture {

namespace {

constexpr float LOBES = 3.0f;

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = std::numbers::pi_v<float> * x;
  return std::sin(a) / a;
}

float lanczos3(float x) {
  x = std::fabs(x);
  return x < LOBES ? sinc(x) * sinc(x / LOBES) : 0.0f;
}

// For every output position along one axis: the first source index and the
// normalised weights of the source pixels it reads.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  uint32_t stride = 0;  // weights per output position (the widest window)
  std::vector<float> weights;
};

Taps make_taps(uint32_t src, uint32_t dst) {
  Taps taps;
  const double ratio = static_cast<double>(src) / dst;
  // When shrinking, the kernel is stretched so that it still covers three
  // lobes of the output's own spacing (no aliasing).
  const double stretch = std::max(1.0, ratio);
  const double support = LOBES * stretch;
  taps.stride = static_cast<uint32_t>(std::ceil(support)) * 2 + 1;
  taps.first.resize(dst);
  taps.count.resize(dst);
  taps.weights.assign(static_cast<size_t>(dst) * taps.stride, 0.0f);
  for (uint32_t x = 0; x < dst; ++x) {
    const double centre = (x + 0.5) * ratio;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - support)));
    const int64_t hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(centre + support)));
    float* w = &taps.weights[static_cast<size_t>(x) * taps.stride];
    float sum = 0.0f;
    uint32_t n = 0;
    for (int64_t i = lo; i < hi && n < taps.stride; ++i, ++n) {
      w[n] = lanczos3(static_cast<float>((i + 0.5 - centre) / stretch));
      sum += w[n];
    }
    if (sum != 0.0f) {
      for (uint32_t k = 0; k < n; ++k) w[k] /= sum;
    }
    taps.first[x] = static_cast<uint32_t>(lo);
    taps.count[x] = n;
  }
  return taps;
}

// Rounded to the nearest byte value (halves up) and clamped.
inline uint8_t to_byte(float v) {
  v = std::clamp(v + 0.5f, 0.0f, 255.0f);
  return static_cast<uint8_t>(v);
}

// One RGBA pixel as four floats, added and scaled as a unit.
using Pixel = float __attribute__((vector_size(16)));

// Rows per piece of parallel work.
constexpr uint32_t ROWS_PER_PIECE = 32;

}  // namespace

RgbaImage resize_lanczos3(const RgbaView& source, uint32_t width, uint32_t height) {
  if (source.width == 0 || source.height == 0) throw std::invalid_argument("source image is empty");
  if (width == 0 || height == 0) throw std::invalid_argument("target size is empty");
  if (source.pixels.size() != uint64_t{source.width} * source.height * 4) {
    throw std::invalid_argument("pixel buffer does not match the image size");
  }
  const Taps across = make_taps(source.width, width);
  const Taps down = make_taps(source.height, height);

  // Horizontal pass into floats (source height x target width), then the
  // vertical pass into bytes.
  std::vector<float> middle(static_cast<size_t>(source.height) * width * 4);
  const uint32_t row_pieces = (source.height + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE;
  parallel_for(row_pieces, [&](size_t piece) {
    const uint32_t y0 = static_cast<uint32_t>(piece) * ROWS_PER_PIECE;
    const uint32_t y1 = std::min(source.height, y0 + ROWS_PER_PIECE);
    std::vector<float> row(static_cast<size_t>(source.width) * 4);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* in = source.pixels.data() + static_cast<size_t>(y) * source.width * 4;
      for (size_t i = 0; i < row.size(); ++i) row[i] = in[i];
      float* out = middle.data() + static_cast<size_t>(y) * width * 4;
      for (uint32_t x = 0; x < width; ++x) {
        const float* w = &across.weights[static_cast<size_t>(x) * across.stride];
        const float* p = row.data() + static_cast<size_t>(across.first[x]) * 4;
        // The four channels of a pixel in one vector.
        Pixel sum{0, 0, 0, 0};
        for (uint32_t k = 0; k < across.count[x]; ++k, p += 4) {
          Pixel v;
          std::memcpy(&v, p, sizeof v);
          sum += w[k] * v;
        }
        std::memcpy(out + x * 4, &sum, sizeof sum);
      }
    }
  });

  RgbaImage result{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  const size_t row_floats = static_cast<size_t>(width) * 4;
  const uint32_t out_pieces = (height + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE;
  parallel_for(out_pieces, [&](size_t piece) {
    std::vector<float> acc(row_floats);
    const uint32_t y0 = static_cast<uint32_t>(piece) * ROWS_PER_PIECE;
    const uint32_t y1 = std::min(height, y0 + ROWS_PER_PIECE);
    for (uint32_t y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const float* w = &down.weights[static_cast<size_t>(y) * down.stride];
      for (uint32_t k = 0; k < down.count[y]; ++k) {
        const float* in = middle.data() + (down.first[y] + static_cast<size_t>(k)) * row_floats;
        const float wk = w[k];
        for (size_t i = 0; i < row_floats; ++i) acc[i] += wk * in[i];
      }
      uint8_t* out = result.pixels.data() + static_cast<size_t>(y) * row_floats;
      for (size_t i = 0; i < row_floats; ++i) out[i] = to_byte(acc[i]);
    }
  });
  return result;
}

}  // namespace halvore::capture

// RGBA images as the capture code passes them around: 8 bits per channel,
// rows from top to bottom, each pixel the bytes R, G, B, A (alpha not
// premultiplied).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace halvore::capture {

// A borrowed image. `pixels` should hold width * height * 4 bytes; the
// encoders check it and refuse anything else.
struct RgbaView {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> pixels;
};

// An owned image.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  RgbaView view() const { return {width, height, pixels}; }
};

}  // namespace halvore::capture

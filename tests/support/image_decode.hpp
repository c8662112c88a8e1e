// Reads PNG and JPEG files back with libpng and libjpeg, so that the tests
// check our encoders against independent decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace halvore::testing_support {

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;  // 4 for PNG (RGBA), 3 for JPEG (RGB)
  std::vector<uint8_t> pixels;
  std::string error;  // set when the file could not be read
};

Decoded decode_png(const std::vector<uint8_t>& file);
Decoded decode_jpeg(const std::vector<uint8_t>& file);

// A deterministic test picture: smooth gradients with a few sharp shapes, or
// noise (which no encoder can shrink much).
capture::RgbaImage test_picture(uint32_t width, uint32_t height, bool noise = false, uint32_t seed = 1);

}  // namespace halvore::testing_support

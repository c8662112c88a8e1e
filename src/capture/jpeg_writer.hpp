// Baseline JPEG (JFIF) of an RGB image through libjpeg-turbo: the standard
// quantisation tables scaled by the quality, YCbCr without chroma subsampling.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "capture/image.hpp"

namespace halvore::capture {

// The encoder failed; what() is libjpeg's own message.
class JpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An RGB image: width * height * 3 bytes, rows top to bottom.
struct RgbView {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> pixels;
};

// Drops each pixel's alpha byte; R, G and B stay as they are (no blending).
std::vector<uint8_t> rgba_to_rgb(const RgbaView& image);

// A complete JPEG file at `quality` (1-100). Throws JpegError.
std::vector<uint8_t> encode_jpeg(const RgbView& image, int quality);

}  // namespace halvore::capture

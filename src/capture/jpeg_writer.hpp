// Baseline JPEG (JFIF) through libjpeg-turbo: the standard quantisation
// tables scaled by the quality, YCbCr without chroma subsampling. The encoder
// reads RGBA pixels as RGB with a padding byte: the alpha is dropped, with no
// blending against any background, and no RGB copy is made.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "capture/image.hpp"

namespace halvore::capture {

// The encoder failed; what() is libjpeg's own message.
class JpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A complete JPEG file of the image's R, G and B at `quality` (1-100).
// Throws JpegError.
std::vector<uint8_t> encode_jpeg(const RgbaView& image, int quality);

}  // namespace halvore::capture

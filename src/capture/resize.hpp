// Lanczos3 resampling of RGBA images (separable, single precision). Each
// channel, alpha included, is filtered on its own: the screenshots it shrinks
// are opaque, and straight alpha keeps a half-transparent pixel's colour.
#pragma once

#include <cstdint>

#include "capture/image.hpp"

namespace halvore::capture {

// A new image of exactly `width` x `height` (both at least 1); the source
// (which must hold width * height * 4 bytes and not be empty) is untouched.
// Throws std::invalid_argument for an empty source, a zero target size or a
// pixel buffer of the wrong size.
RgbaImage resize_lanczos3(const RgbaView& source, uint32_t width, uint32_t height);

}  // namespace halvore::capture

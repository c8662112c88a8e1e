// Turns a screenshot into one text short enough to travel inside a request:
// plain base64 of a PNG when one fits, else a JPEG data URL. PNG is tried at
// shrinking sizes first, then JPEG at shrinking sizes and falling qualities;
// the first attempt whose base64 text fits under the limit wins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "capture/image.hpp"

namespace halvore::capture {

// Longest base64 text accepted (the JPEG data-URL prefix is not counted).
inline constexpr size_t SIZE_LIMIT = 9'500'000;
inline constexpr std::array<uint32_t, 6> PNG_SIDES{2560, 1920, 1600, 1280, 1024, 800};
inline constexpr std::array<uint32_t, 4> JPEG_SIDES{1920, 1600, 1280, 1024};
inline constexpr std::array<int, 5> JPEG_QUALITIES{85, 70, 55, 40, 30};
inline constexpr std::string_view JPEG_PREFIX = "data:image/jpeg;base64,";

inline constexpr std::string_view TOO_LARGE =
    "Screenshot is too large to send to AI even after compression. Try selecting a smaller area.";

// The size of a `width` x `height` image scaled so that its long side is at
// most `long_side`: unchanged when it already is, else both sides times
// long_side / max(width, height) in single precision, rounded half away from
// zero, at least 1.
std::pair<uint32_t, uint32_t> scaled_size(uint32_t width, uint32_t height, uint32_t long_side);

// One encoding made on the way (for tests and measurements).
struct Attempt {
  enum class Format { Png, Jpeg } format;
  uint32_t width;
  uint32_t height;
  int quality;         // 0 for PNG
  size_t text_length;  // the base64 length
};

struct EncodeOptions {
  size_t limit = SIZE_LIMIT;
  std::function<void(const Attempt&)> on_attempt;
};

// The image as a PNG base64 text or a JPEG data URL. Throws CommandError with
// "Failed to encode to PNG: {cause}", "Failed to encode to JPEG: {cause}" or
// TOO_LARGE. An image with a zero side or a pixel buffer of the wrong size is
// refused as a PNG failure before anything is scaled. Stateless: any thread.
std::string encode_rgba_to_base64(const RgbaView& image, const EncodeOptions& options = {});

}  // namespace halvore::capture

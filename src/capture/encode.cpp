#include "capture/encode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "capture/jpeg_writer.hpp"
#include "capture/png_writer.hpp"
#include "capture/resize.hpp"
#include "lib/base64.hpp"
#include "lib/dispatcher.hpp"

namespace halvore::capture {

namespace {

uint32_t scale_side(uint32_t side, float scale) {
  const float v = std::round(static_cast<float>(side) * scale);  // halves away from zero
  if (v < 1.0f) return 1;
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// The image for one rung: the input itself when no scaling is needed.
struct Rung {
  RgbaView input;
  std::optional<RgbaImage> scaled;

  RgbaView view() const { return scaled ? scaled->view() : input; }
};

Rung make_rung(const RgbaView& image, uint32_t long_side) {
  auto [w, h] = scaled_size(image.width, image.height, long_side);
  Rung rung{image, std::nullopt};
  if (w != image.width || h != image.height) rung.scaled = resize_lanczos3(image, w, h);
  return rung;
}

void report(const EncodeOptions& options, Attempt attempt) {
  if (options.on_attempt) options.on_attempt(attempt);
}

}  // namespace

std::pair<uint32_t, uint32_t> scaled_size(uint32_t width, uint32_t height, uint32_t long_side) {
  const uint32_t longest = std::max(width, height);
  if (longest <= long_side) return {width, height};
  const float scale = static_cast<float>(long_side) / static_cast<float>(longest);
  return {scale_side(width, scale), scale_side(height, scale)};
}

std::string encode_rgba_to_base64(const RgbaView& image, const EncodeOptions& options) {
  const uint32_t longest = std::max(image.width, image.height);
  // A zero side would otherwise be raised to one pixel by the scaling and
  // come out as a blank image; the buffer must match the stated size.
  try {
    if (image.width == 0 || image.height == 0) throw PngError("image has zero width or height");
    if (image.pixels.size() != uint64_t{image.width} * image.height * 4) {
      throw PngError("pixel buffer holds " + std::to_string(image.pixels.size()) + " bytes, expected " +
                     std::to_string(uint64_t{image.width} * image.height * 4));
    }
  } catch (const PngError& e) {
    throw CommandError(std::string("Failed to encode to PNG: ") + e.what());
  }

  // Every rung whose side is not below the image's own encodes the same
  // unchanged image, and the encoders are deterministic: only the first of
  // them can fit, so the repeats are skipped.
  bool unscaled_tried = false;
  for (uint32_t side : PNG_SIDES) {
    if (longest <= side) {
      if (unscaled_tried) continue;
      unscaled_tried = true;
    }
    std::vector<uint8_t> png;
    uint32_t w = 0;
    uint32_t h = 0;
    try {
      const Rung rung = make_rung(image, side);
      w = rung.view().width;
      h = rung.view().height;
      png = encode_png(rung.view());
    } catch (const std::exception& e) {
      throw CommandError(std::string("Failed to encode to PNG: ") + e.what());
    }
    const size_t length = base64::encoded_length(png.size());
    report(options, {Attempt::Format::Png, w, h, 0, length});
    if (length <= options.limit) return base64::encode(png);
  }

  unscaled_tried = false;
  for (uint32_t side : JPEG_SIDES) {
    if (longest <= side) {
      if (unscaled_tried) continue;
      unscaled_tried = true;
    }
    // The JPEG encoder drops the alpha itself as it reads the pixels.
    Rung rung;
    try {
      rung = make_rung(image, side);
    } catch (const std::exception& e) {
      throw CommandError(std::string("Failed to encode to JPEG: ") + e.what());
    }
    const RgbaView view = rung.view();
    for (int quality : JPEG_QUALITIES) {
      std::vector<uint8_t> jpeg;
      try {
        jpeg = encode_jpeg(view, quality);
      } catch (const std::exception& e) {
        throw CommandError(std::string("Failed to encode to JPEG: ") + e.what());
      }
      const size_t length = base64::encoded_length(jpeg.size());
      report(options, {Attempt::Format::Jpeg, view.width, view.height, quality, length});
      if (length <= options.limit) {
        std::string text;
        text.reserve(JPEG_PREFIX.size() + length);
        text += JPEG_PREFIX;
        text += base64::encode(jpeg);
        return text;
      }
    }
  }
  throw CommandError(std::string(TOO_LARGE));
}

}  // namespace halvore::capture

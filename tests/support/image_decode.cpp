/*
 * Turns encoded PNG and JPEG bytes back into raw pixels and generates the pictures that tests can
 * encode. Both decoders report failure through the error field of the result rather than by
 * throwing. libpng signals errors by return value, whereas libjpeg needs a jump out of its error
 * callback.
 */
#include "support/image_decode.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

#include <jpeglib.h>

namespace halvore::testing_support {

Decoded decode_png(const std::vector<uint8_t>& file) {
  Decoded out;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    out.error = image.message;
    return out;
  }
  // Must be set between the two read calls: it makes libpng convert any input to four 8-bit
  // channels, and PNG_IMAGE_SIZE computes the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    out.error = image.message;
    png_image_free(&image);
    return out;
  }
  out.width = image.width;
  out.height = image.height;
  out.channels = 4;
  return out;
}

namespace {

// manager has to stay the first member, because jpeg_fail() casts the library's pointer to it back
// to the whole struct.
struct JpegTrap {
  jpeg_error_mgr manager;
  jmp_buf back;
};

// libjpeg requires this handler not to return, and its default one ends the process; the jump goes
// back into jpeg_read().
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegTrap*>(info->err)->back, 1); }

bool jpeg_read(const std::vector<uint8_t>& file, Decoded* out, JpegTrap* trap) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&trap->manager);
  trap->manager.error_exit = jpeg_fail;
  // Armed before the first call that can fail. The earlier memset makes the destroy call harmless
  // even if creation itself failed.
  if (setjmp(trap->back) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  // Goes after the header is read, which sets the default, and before decompression starts, which
  // fixes the output size and channel count.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out->width = info.output_width;
  out->height = info.output_height;
  out->channels = info.output_components;
  out->pixels.resize(static_cast<size_t>(out->width) * out->height * out->channels);
  while (info.output_scanline < info.output_height) {
    // output_scanline advances with each read, so the target moves along: at width 10 with 3
    // channels, scanline 2 starts at byte 60.
    JSAMPROW row = out->pixels.data() + static_cast<size_t>(info.output_scanline) * out->width * out->channels;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

Decoded decode_jpeg(const std::vector<uint8_t>& file) {
  Decoded out;
  JpegTrap trap{};
  // Replaces the whole result, so sizes or pixels from a partly decoded file are not returned.
  if (!jpeg_read(file, &out, &trap)) out = Decoded{0, 0, 0, {}, "not a readable JPEG"};
  return out;
}

capture::RgbaImage test_picture(uint32_t width, uint32_t height, bool noise, uint32_t seed) {
  capture::RgbaImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  std::mt19937 random(seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      if (noise) {
        const uint32_t r = random();
        p[0] = static_cast<uint8_t>(r);
        p[1] = static_cast<uint8_t>(r >> 8);
        p[2] = static_cast<uint8_t>(r >> 16);
      } else {
        // The max() avoids dividing by zero for a picture one pixel wide. At width 256, x = 255
        // gives 255.
        p[0] = static_cast<uint8_t>(x * 255 / std::max(1u, width - 1));
        p[1] = static_cast<uint8_t>(y * 255 / std::max(1u, height - 1));
        // Blocks of 37 by 23 pixels give hard edges: (0, 0) is 230, (37, 0) is 40, and (37, 46) is
        // 230 again because 1 + 2 is divisible by 3.
        p[2] = ((x / 37 + y / 23) % 3 == 0) ? 230 : 40;
      }
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace halvore::testing_support

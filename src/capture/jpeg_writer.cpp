#include "capture/jpeg_writer.hpp"

// libjpeg's header needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// setjmp/longjmp is how libjpeg reports errors to a caller that must not let
// it exit: only plain C data lives between the setjmp and any longjmp below.
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace halvore::capture {

namespace {

struct ErrorTrap {
  jpeg_error_mgr manager;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->back, 1);
}

void on_message(j_common_ptr, int) {}

// The part that may longjmp: only C objects here. Returns false with the
// trap's message set on failure.
bool compress(const RgbaView& image, int quality, unsigned char** out, unsigned long* size, ErrorTrap* trap) {
  jpeg_compress_struct info;
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&trap->manager);
  trap->manager.error_exit = on_error;
  trap->manager.emit_message = on_message;
  if (setjmp(trap->back) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);  // baseline tables
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(image.width) * 4;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<uint8_t> encode_jpeg(const RgbaView& image, int quality) {
  if (image.pixels.size() != uint64_t{image.width} * image.height * 4) {
    throw JpegError("pixel buffer does not match the image size");
  }
  ErrorTrap trap{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = compress(image, quality, &buffer, &size, &trap);
  std::vector<uint8_t> out;
  if (ok && buffer != nullptr) out.assign(buffer, buffer + size);
  std::free(buffer);
  if (!ok) throw JpegError(trap.message);
  return out;
}

}  // namespace halvore::capture

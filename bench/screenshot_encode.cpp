// A 1920x1080 screenshot from capture to base64, and its parts one by one
// beside the reference libraries on the same picture: our PNG writer against
// libpng (both at zlib level 1 with the Sub/Up/Average/Paeth row filters), our
// JPEG path against libjpeg-turbo reading the RGBA pixels itself, and the
// Lanczos3 resampler. Medians of the runs, in milliseconds.
//
// The picture is a made-up editor window (text-like runs of colour on flat
// backgrounds), the kind of screen the program captures. With DISPLAY set
// (bench/screenshot.sh starts a private Xvfb) it is first put on the screen,
// and the capture of the primary monitor is timed through the program's own
// facility; without a display only the encoding parts run.
//
//   screenshot_encode [runs]
#include <png.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "capture/encode.hpp"
#include "capture/jpeg_writer.hpp"
#include "capture/png_writer.hpp"
#include "capture/probes.hpp"
#include "capture/resize.hpp"
#include "capture/x11_capture.hpp"
#include "lib/base64.hpp"

using namespace halvore::capture;
using Clock = std::chrono::steady_clock;

namespace {

// This process's CPU time (every thread), in milliseconds.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Calls `fn` once more than `runs`, which matters to whoever divides a total by the number of
// calls. `runs` must be at least 1, or there is no middle element to return.
double median_ms(int runs, const std::function<void()>& fn) {
  fn();  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Draws the same picture each time, thanks to the fixed seed. The width must be above 400 because
// of the remainder taken by `w - 400` below. Every pixel is opaque.
RgbaImage editor_picture(uint32_t w, uint32_t h) {
  RgbaImage image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  std::mt19937 random(7);
  const uint8_t palette[][3] = {{212, 212, 212}, {86, 156, 214}, {206, 145, 120}, {106, 153, 85}, {197, 134, 192}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * w + x) * 4];
      const bool sidebar = x < 300;
      p[0] = sidebar ? 37 : 30, p[1] = sidebar ? 37 : 30, p[2] = sidebar ? 38 : 30, p[3] = 255;
    }
  }
  // Lines of "words": runs of glyph-like strokes, 20 px per line.
  for (uint32_t line = 0; line * 20 + 16 < h; ++line) {
    // Lines start at one of six indents between 320 and 400 and end at a random column; one whose
    // end lies left of its indent stays empty. A height of 1080 gives 54 lines, the last with its
    // strokes in rows 1064 to 1075.
    uint32_t x = 320 + (random() % 6) * 16;
    const uint32_t end = 320 + random() % (w - 400);
    while (x < end) {
      const uint32_t word = 3 + random() % 9;
      const uint8_t* colour = palette[random() % 5];
      // Each character is a cell 8 pixels wide. A word may run past `end`, so the check against `w
      // - 8` keeps it inside the row: at width 1920, an 11-character word starting at 1832 stops
      // at 1912.
      for (uint32_t c = 0; c < word && x < w - 8; ++c, x += 8) {
        for (uint32_t gy = 4; gy < 16; ++gy) {
          for (uint32_t gx = 1; gx < 7; ++gx) {
            // Draws about a quarter of the pixels in the cell, which gives the row filters and
            // zlib irregular edges to work on.
            if ((random() & 3) != 0) continue;
            uint8_t* p = &image.pixels[((static_cast<size_t>(line) * 20 + gy) * w + x + gx) * 4];
            p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
          }
        }
      }
      // Leaves one blank cell between words.
      x += 8;
    }
  }
  return image;
}

// Encodes with libpng into memory, and returns an empty vector if libpng reports an error.
std::vector<uint8_t> libpng_encode(const RgbaImage& image) {
  struct Out {
    std::vector<uint8_t> bytes;
  } out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this has to be set before the calls below. The
  // jump lands in the branch that releases both structures.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // libpng hands over its output in pieces, and the callback appends each to `out`, which it gets
  // back through the io pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Out*>(png_get_io_ptr(p));
        o->bytes.insert(o->bytes.end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  // libpng chooses among these four filters for each row; the unfiltered form is left out, to
  // match the row filters of our writer.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&image.pixels[static_cast<size_t>(y) * image.width * 4]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

// `manager` must stay the first member: the library knows only a pointer to it, and the error
// handler casts that pointer back to the whole JpegTrap.
struct JpegTrap {
  jpeg_error_mgr manager;
  jmp_buf back;
};

// libjpeg-turbo used directly (RGBX input, 4:4:4, the quality's standard tables).
size_t libjpeg_encode(const RgbaImage& image, int quality) {
  jpeg_compress_struct info;
  JpegTrap trap;
  // With the structure zeroed, jpeg_destroy_compress has nothing to release if an error comes
  // before the compressor is set up.
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&trap.manager);
  // The library's own handler would end the process; this one jumps back to the setjmp below, and
  // the function returns 0.
  trap.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegTrap*>(c->err)->back, 1); };
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(trap.back) != 0) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return 0;
  }
  jpeg_create_compress(&info);
  // Given a null buffer, the library allocates one that the caller must free. `buffer` and `size`
  // hold the final values only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  // The fourth byte of each pixel is skipped, so the picture goes in without a conversion first.
  // The colour space must be set before jpeg_set_defaults, which derives the other settings from
  // it.
  info.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // The defaults halve the colour resolution in both directions; factors of 1 for each component
  // give 4:4:4. This has to follow jpeg_set_defaults, which would overwrite it.
  for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&image.pixels[static_cast<size_t>(info.next_scanline) * image.width * 4]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return size;
}

// Shows the picture on the screen in a window without a frame.
xcb_connection_t* show_on_screen(const RgbaImage& image) {
  // The window lives as long as this connection, so the caller must keep it open while it
  // captures. Null is returned if no display can be reached.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return nullptr;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  // Keeps a window manager from framing or moving the window, so that its pixels stay at the top
  // left corner.
  const uint32_t values[] = {1};  // override-redirect
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(image.width),
                    static_cast<uint16_t>(image.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  // A usual 24-bit X visual on a little-endian server stores a pixel as blue, green, red and a
  // padding byte, so red and blue change places.
  std::vector<uint8_t> bgrx(image.pixels.size());
  for (size_t i = 0; i < bgrx.size(); i += 4) {
    bgrx[i] = image.pixels[i + 2], bgrx[i + 1] = image.pixels[i + 1], bgrx[i + 2] = image.pixels[i], bgrx[i + 3] = 0;
  }
  // An X request has a size limit, 262,140 bytes in the core protocol. A strip of 16 rows at width
  // 1920 is 122,880 bytes, while the whole picture would be 8,294,400. 1080 rows make 68 strips,
  // the last of 8 rows.
  constexpr uint32_t ROWS = 16;
  for (uint32_t y = 0; y < image.height; y += ROWS) {
    const uint32_t n = std::min(ROWS, image.height - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<uint16_t>(image.width),
                  static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, screen->root_depth, n * image.width * 4,
                  &bgrx[static_cast<size_t>(y) * image.width * 4]);
  }
  // The server handles a connection's requests in order, so once this reply arrives the strips
  // before it have been dealt with.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip: all drawn
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  const RgbaImage shot = editor_picture(1920, 1080);

  std::printf("1920x1080 screenshot (editor-like picture), median of %d runs, ms\n", runs);
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    xcb_connection_t* shown = show_on_screen(shot);
    if (shown == nullptr) {
      std::printf("  (no X display reachable: capture not measured)\n");
    } else {
      X11Facility x11;
      const auto monitors = x11.list_monitors();
      // Takes the first entry as the primary monitor, so the list must not be empty.
      const MonitorInfo primary = monitors.front();
      std::string text;
      const double capture = median_ms(runs, [&] { x11.capture_monitor(primary); });
      const double cpu_before = cpu_ms();
      const double total = median_ms(runs, [&] {
        RgbaImage image = x11.capture_monitor(primary);
        text = encode_rgba_to_base64(image.view());
      });
      // Divides by one more than `runs` because the CPU time includes the warm-up call: 16 calls
      // for 15 runs.
      const double cpu_each = (cpu_ms() - cpu_before) / (runs + 1);
      // Equal only if the monitor is 1920x1080, shows the window from its corner and has nothing
      // on top. A difference adds a remark to the output but does not stop the benchmark.
      const bool same = x11.capture_monitor(primary).pixels == shot.pixels;
      std::printf("  capture of the primary monitor (X11, %ux%u)   %7.2f%s\n", primary.width, primary.height, capture,
                  same ? "" : "  (pixels differ from the picture!)");
      std::printf("  capture -> base64 text (first rung, %zu chars) %7.2f   target <= 15\n", text.size(), total);
      std::printf("    CPU time of that, all threads together       %7.2f\n", cpu_each);
      std::printf("  probe (list monitors + capture)                %7.2f\n",
                  median_ms(runs, [&] { probe_screen_capture_access(x11); }));
      // Closing the connection also takes the window off the screen.
      xcb_disconnect(shown);
    }
  }

  std::vector<uint8_t> ours;
  std::vector<uint8_t> reference;
  const double ours_ms = median_ms(runs, [&] { ours = encode_png(shot.view()); });
  // Writes into `ours` again, so the base64 measurement below works on the bytes of this run.
  const double ours_one = median_ms(runs, [&] { ours = encode_png(shot.view(), 1); });
  const double ref_ms = median_ms(runs, [&] { reference = libpng_encode(shot); });
  std::printf("PNG, zlib level 1, adaptive filters\n");
  std::printf("  ours, parallel                     %7.2f  (%zu bytes)\n", ours_ms, ours.size());
  std::printf("  ours, one thread                   %7.2f\n", ours_one);
  std::printf("  libpng                             %7.2f  (%zu bytes)\n", ref_ms, reference.size());
  std::printf("  base64 of our PNG                  %7.2f\n", median_ms(runs, [&] { halvore::base64::encode(ours); }));

  std::printf("JPEG quality 85, 4:4:4, baseline\n");
  size_t jpeg_size = 0;
  std::printf("  ours                               %7.2f",
              median_ms(runs, [&] { jpeg_size = encode_jpeg(shot.view(), 85).size(); }));
  // The size needs a printf of its own: the lambda sets it while the arguments of the call above
  // are evaluated, and C++ fixes no order among arguments.
  std::printf("  (%zu bytes)\n", jpeg_size);
  std::printf("  libjpeg-turbo directly             %7.2f",
              median_ms(runs, [&] { jpeg_size = libjpeg_encode(shot, 85); }));
  std::printf("  (%zu bytes)\n", jpeg_size);

  std::printf("Lanczos3 resampling\n");
  std::printf("  1920x1080 -> 1600x900              %7.2f\n",
              median_ms(runs, [&] { resize_lanczos3(shot.view(), 1600, 900); }));
  // Built once, outside the timed calls. The two resizes shrink by 1.2 and by 1.5, and the last
  // figure starts from pixels already in memory, so it includes no capture.
  const RgbaImage big = editor_picture(3840, 2160);
  std::printf("  3840x2160 -> 2560x1440             %7.2f\n",
              median_ms(runs, [&] { resize_lanczos3(big.view(), 2560, 1440); }));
  std::printf("  3840x2160 -> base64 (first rung)   %7.2f\n",
              median_ms(runs, [&] { encode_rgba_to_base64(big.view()); }));
  return 0;
}

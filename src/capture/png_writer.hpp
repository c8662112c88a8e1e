// Our PNG writer for screenshots: RGBA, 8 bits, not interlaced, no ancillary
// chunks, zlib's fastest level, and per row the filter among Sub, Up, Average
// and Paeth whose output has the smallest sum of absolute (signed) bytes.
//
// A 1920x1080 screenshot is 8 MB of rows; one deflate stream over it takes
// several times the capture itself. The rows are cut into pieces of a size
// that depends only on the row length, each piece is filtered and deflated
// on its own thread, and the pieces are joined into one zlib stream (each
// piece but the last ends on a byte boundary with a sync flush; the checksums
// are combined). The bytes are the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "capture/image.hpp"

namespace halvore::capture {

// The writer refused the image; what() is the cause.
class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A complete PNG file. Throws PngError for a zero width or height, a size
// beyond PNG's limits, a pixel buffer of the wrong size or a deflate failure.
// `max_threads` 0 lets the writer choose; the bytes never depend on it.
std::vector<uint8_t> encode_png(const RgbaView& image, unsigned max_threads = 0);

}  // namespace halvore::capture

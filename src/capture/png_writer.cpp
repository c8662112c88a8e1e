#include "capture/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/parallel.hpp"

namespace halvore::capture {

namespace {

constexpr uint32_t PNG_MAX_SIDE = 0x7FFFFFFF;
// Raw bytes per piece of parallel work: large enough that the restart of the
// deflate window at each piece costs well under a percent of the output.
constexpr size_t PIECE_BYTES = 512 * 1024;
// Filtered rows handed to deflate at a time, and the output's growth step.
constexpr size_t BATCH_BYTES = 64 * 1024;
constexpr size_t OUT_STEP = 64 * 1024;
// Largest IDAT chunk written.
constexpr size_t IDAT_MAX = 1 << 20;

enum Filter : uint8_t { SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// The cost of a filtered byte: its distance from zero read as a signed byte.
inline uint32_t cost(uint8_t v) { return static_cast<uint32_t>(std::abs(static_cast<int>(static_cast<int8_t>(v)))); }

constexpr size_t BPP = 4;

// The filters, each as "the predictor of byte i"; the first BPP bytes of a
// row have no left neighbour (taken as 0). Each cost loop is written out so
// that the compiler can vectorise it.
uint32_t cost_sub(const uint8_t* row, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < BPP; ++i) sum += cost(row[i]);
  for (size_t i = BPP; i < n; ++i) sum += cost(static_cast<uint8_t>(row[i] - row[i - BPP]));
  return sum;
}

uint32_t cost_up(const uint8_t* row, const uint8_t* prior, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += cost(static_cast<uint8_t>(row[i] - prior[i]));
  return sum;
}

uint32_t cost_average(const uint8_t* row, const uint8_t* prior, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < BPP; ++i) sum += cost(static_cast<uint8_t>(row[i] - (prior[i] >> 1)));
  for (size_t i = BPP; i < n; ++i) sum += cost(static_cast<uint8_t>(row[i] - ((row[i - BPP] + prior[i]) >> 1)));
  return sum;
}

// Stops early once the sum passes `bound` (it cannot win then).
uint32_t cost_paeth(const uint8_t* row, const uint8_t* prior, size_t n, uint32_t bound) {
  uint32_t sum = 0;
  for (size_t i = 0; i < BPP; ++i) sum += cost(static_cast<uint8_t>(row[i] - prior[i]));
  constexpr size_t STEP = 256;
  for (size_t at = BPP; at < n; at += STEP) {
    const size_t stop = std::min(n, at + STEP);
    for (size_t i = at; i < stop; ++i) {
      sum += cost(static_cast<uint8_t>(row[i] - paeth(row[i - BPP], prior[i], prior[i - BPP])));
    }
    if (sum >= bound) return sum;
  }
  return sum;
}

// Filters one row (`prior` is the row above, or zeros) into `out`: the filter
// type byte, then the row. Of the four filters the first of the cheapest
// wins.
void filter_row(const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out) {
  uint8_t best = SUB;
  uint32_t best_cost = cost_sub(row, n);
  if (uint32_t c = cost_up(row, prior, n); c < best_cost) best = UP, best_cost = c;
  if (uint32_t c = cost_average(row, prior, n); c < best_cost) best = AVERAGE, best_cost = c;
  if (uint32_t c = cost_paeth(row, prior, n, best_cost); c < best_cost) best = PAETH, best_cost = c;
  out[0] = best;
  uint8_t* o = out + 1;
  switch (best) {
    case SUB:
      for (size_t i = 0; i < BPP; ++i) o[i] = row[i];
      for (size_t i = BPP; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - row[i - BPP]);
      break;
    case UP:
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - prior[i]);
      break;
    case AVERAGE:
      for (size_t i = 0; i < BPP; ++i) o[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
      for (size_t i = BPP; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - ((row[i - BPP] + prior[i]) >> 1));
      break;
    default:
      for (size_t i = 0; i < BPP; ++i) o[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = BPP; i < n; ++i) {
        o[i] = static_cast<uint8_t>(row[i] - paeth(row[i - BPP], prior[i], prior[i - BPP]));
      }
      break;
  }
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  put_u32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + start, size + 4);
  put_u32(out, static_cast<uint32_t>(crc));
}

struct Piece {
  std::vector<uint8_t> deflated;
  uLong adler = 1;
  size_t raw_size = 0;
  std::string error;
};

// Hands `size` bytes to the deflate stream with `mode` after the last of
// them, growing the output as needed. False on a deflate failure.
bool feed(z_stream& z, const uint8_t* data, size_t size, int mode, std::vector<uint8_t>& out, size_t& produced) {
  size_t consumed = 0;
  for (;;) {
    // zlib counts in uInt: at most 1 GiB per call.
    const size_t in_now = std::min<size_t>(size - consumed, 1u << 30);
    z.next_in = const_cast<uint8_t*>(data + consumed);
    z.avail_in = static_cast<uInt>(in_now);
    if (out.size() - produced < OUT_STEP) out.resize(std::max(out.size() * 2, produced + OUT_STEP));
    const size_t out_now = std::min<size_t>(out.size() - produced, 1u << 30);
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out_now);
    const bool last_input = consumed + in_now == size;
    const int rc = deflate(&z, last_input ? mode : Z_NO_FLUSH);
    consumed += in_now - z.avail_in;
    produced += out_now - z.avail_out;
    if (rc == Z_STREAM_ERROR) return false;
    if (mode == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
    } else if (consumed == size && z.avail_out > 0) {
      return true;
    }
  }
}

// Filters rows [y0, y1) a batch at a time (the batch stays in cache for the
// deflate that follows) into a raw deflate stream; the last piece finishes
// the stream, the others end with a sync flush on a byte boundary.
void compress_piece(const RgbaView& image, uint32_t y0, uint32_t y1, bool last, Piece& piece) {
  const size_t row_bytes = static_cast<size_t>(image.width) * 4;
  const size_t line = row_bytes + 1;
  const uint32_t batch_rows = static_cast<uint32_t>(std::clamp<size_t>(BATCH_BYTES / line, 1, y1 - y0));
  std::vector<uint8_t> batch(line * batch_rows);
  const std::vector<uint8_t> zeros(y0 == 0 ? row_bytes : 0, 0);

  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    piece.error = "deflate could not start";
    return;
  }
  uLong adler = adler32(0L, Z_NULL, 0);
  size_t produced = 0;
  bool ok = true;
  for (uint32_t y = y0; y < y1 && ok; y += batch_rows) {
    const uint32_t n = std::min(batch_rows, y1 - y);
    for (uint32_t r = 0; r < n; ++r) {
      const uint8_t* row = image.pixels.data() + (y + r) * row_bytes;
      const uint8_t* prior = y + r == 0 ? zeros.data() : row - row_bytes;
      filter_row(row, prior, row_bytes, batch.data() + r * line);
    }
    const size_t size = n * line;
    adler = adler32_z(adler, batch.data(), size);
    const bool final_batch = y + n == y1;
    const int mode = !final_batch ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    ok = feed(z, batch.data(), size, mode, piece.deflated, produced);
  }
  deflateEnd(&z);
  if (!ok) {
    piece.error = "deflate failed";
    return;
  }
  piece.deflated.resize(produced);
  piece.adler = adler;
  piece.raw_size = static_cast<size_t>(y1 - y0) * line;
}

}  // namespace

std::vector<uint8_t> encode_png(const RgbaView& image, unsigned max_threads) {
  if (image.width == 0 || image.height == 0) throw PngError("image has zero width or height");
  if (image.width > PNG_MAX_SIDE || image.height > PNG_MAX_SIDE) {
    throw PngError("image width or height exceeds the PNG limit");
  }
  if (image.pixels.size() != uint64_t{image.width} * image.height * 4) {
    throw PngError("pixel buffer holds " + std::to_string(image.pixels.size()) + " bytes, expected " +
                   std::to_string(uint64_t{image.width} * image.height * 4));
  }

  const size_t line = static_cast<size_t>(image.width) * 4 + 1;
  const uint32_t rows_per_piece = static_cast<uint32_t>(std::clamp<size_t>(PIECE_BYTES / line, 1, image.height));
  const uint32_t piece_count = (image.height + rows_per_piece - 1) / rows_per_piece;
  std::vector<Piece> pieces(piece_count);
  parallel_for(
      piece_count,
      [&](size_t i) {
        const uint32_t y0 = static_cast<uint32_t>(i) * rows_per_piece;
        const uint32_t y1 = std::min(image.height, y0 + rows_per_piece);
        compress_piece(image, y0, y1, i + 1 == piece_count, pieces[i]);
      },
      max_threads);

  // The zlib stream: header (deflate, 32 KiB window, fastest level), the
  // pieces, the combined Adler-32.
  std::vector<uint8_t> stream{0x78, 0x01};
  uLong adler = adler32(0L, Z_NULL, 0);
  size_t total = 2 + 4;
  for (const auto& p : pieces) {
    if (!p.error.empty()) throw PngError(p.error);
    total += p.deflated.size();
  }
  stream.reserve(total);
  for (const auto& p : pieces) {
    stream.insert(stream.end(), p.deflated.begin(), p.deflated.end());
    adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.raw_size));
  }
  put_u32(stream, static_cast<uint32_t>(adler));
  pieces.clear();

  std::vector<uint8_t> png;
  png.reserve(stream.size() + stream.size() / IDAT_MAX * 12 + 128);
  static constexpr std::array<uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(SIGNATURE.size());
  std::memcpy(png.data(), SIGNATURE.data(), SIGNATURE.size());
  // Width, height, then depth 8, RGBA, deflate, adaptive filters, no interlace.
  std::array<uint8_t, 13> ihdr{};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(image.width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(image.height >> (24 - 8 * i));
  }
  ihdr[8] = 8;
  ihdr[9] = 6;
  put_chunk(png, "IHDR", ihdr.data(), ihdr.size());
  for (size_t at = 0; at < stream.size(); at += IDAT_MAX) {
    put_chunk(png, "IDAT", stream.data() + at, std::min(IDAT_MAX, stream.size() - at));
  }
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace halvore::capture

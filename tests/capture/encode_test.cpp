/*
 * Checks how a picture becomes base64 text within a length limit. PNG is tried first at decreasing
 * sizes, then JPEG at decreasing sizes and qualities, and the first text that fits is returned. An
 * observer in the options receives each attempt, so tests can assert the path taken as well as the
 * result. Other tests decode the output to check pixels, alpha and format, or call the PNG writer,
 * the JPEG writer and the resizer directly.
 */
#include "capture/encode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "capture/jpeg_writer.hpp"
#include "capture/png_writer.hpp"
#include "capture/resize.hpp"
#include "lib/base64.hpp"
#include "lib/dispatcher.hpp"
#include "support/image_decode.hpp"

namespace halvore::capture {
namespace {

using testing_support::decode_jpeg;
using testing_support::decode_png;
using testing_support::test_picture;
using Format = Attempt::Format;

struct Recorded {
  std::vector<Attempt> attempts;
  // The callback holds a pointer to this object, so it must stay in place until the encoding has
  // finished.
  EncodeOptions options(size_t limit) {
    return {limit, [this](const Attempt& a) { attempts.push_back(a); }};
  }
};

std::string thrown_text(const RgbaView& image, const EncodeOptions& options = {}) {
  try {
    encode_rgba_to_base64(image, options);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

// The longer side is brought down to the limit and the other follows in proportion, at least 1. An
// image is never enlarged. For 2561 x 10, the height is 10 x 2560 / 2561 = 9.996, which rounds
// back to 10.
TEST(ScaledSize, FollowsTheLongSideWithSinglePrecisionRounding) {
  struct Case {
    uint32_t w, h, side, want_w, want_h;
  };
  const Case cases[] = {
      {800, 600, 2560, 800, 600},                                     // already small enough: unchanged
      {3000, 2000, 2560, 2560, 1707},                                 // 1706.67 rounds up
      {1500, 1000, 1600, 1500, 1000}, {1500, 1000, 1280, 1280, 853},  // 853.33 rounds down
      {1500, 1000, 1024, 1024, 683},                                  // 682.67 rounds up
      {1500, 1000, 800, 800, 533},    {10000, 1, 2560, 2560, 1},      // 0.256 is raised to 1
      {2561, 10, 2560, 2560, 10},     {1000, 3000, 1920, 640, 1920},  // portrait: the height is the long side
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_size(c.w, c.h, c.side), std::make_pair(c.want_w, c.want_h))
        << c.w << "x" << c.h << " to " << c.side;
  }
}

TEST(EncodeRgba, SmallImageIsPlainBase64OfALosslessPng) {
  // Odd sizes and enough rows for several compression pieces.
  auto image = test_picture(801, 600);
  // i counts bytes, so i / 4 is the pixel number. Alpha runs from 0 to 250 and, as 801 is no
  // multiple of 251, each row starts at a different value, so shifted rows would be noticed.
  for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 3] = static_cast<uint8_t>(i / 4 % 251);
  const std::string text = encode_rgba_to_base64(image.view());
  // A PNG is returned as bare base64; only a JPEG result carries a data prefix.
  ASSERT_NE(text.rfind("data:", 0), 0u);
  auto decoded = decode_png(base64::decode(text));
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.width, 801u);
  EXPECT_EQ(decoded.height, 600u);
  EXPECT_TRUE(decoded.pixels == image.pixels) << "the PNG must give back every byte, alpha included";
}

TEST(EncodeRgba, PngWriterIsLosslessOnNoiseAndOnOnePixel) {
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{333u, 777u}, std::pair{2000u, 3u}}) {
    auto image = test_picture(w, h, true, w + h);
    // Calls the writer directly, so neither scaling nor the length limit takes part.
    auto decoded = decode_png(encode_png(image.view()));
    ASSERT_EQ(decoded.error, "") << w << "x" << h;
    EXPECT_TRUE(decoded.pixels == image.pixels) << w << "x" << h;
  }
}

TEST(EncodeRgba, LargeImageIsFirstTriedAtTheTopRung) {
  auto image = test_picture(3000, 2000);
  Recorded seen;
  const std::string text = encode_rgba_to_base64(image.view(), seen.options(SIZE_LIMIT));
  // The full 3000 x 2000 is never encoded: the first rung already scales it to 2560, and that
  // attempt fits.
  ASSERT_EQ(seen.attempts.size(), 1u);
  EXPECT_EQ(seen.attempts[0].format, Format::Png);
  EXPECT_EQ(seen.attempts[0].width, 2560u);
  EXPECT_EQ(seen.attempts[0].height, 1707u);
  auto decoded = decode_png(base64::decode(text));
  EXPECT_EQ(decoded.width, 2560u);
  EXPECT_EQ(decoded.height, 1707u);
}

TEST(EncodeRgba, WalksEveryRungInOrderWhenNothingFits) {
  auto image = test_picture(1500, 1000);
  Recorded seen;
  // No text fits a limit of 0, so both ladders run to their end and the call fails.
  EXPECT_EQ(thrown_text(image.view(), seen.options(0)), TOO_LARGE);

  // The rungs at and above the image's own size repeat one unchanged image:
  // it is encoded once per ladder.
  std::vector<std::tuple<Format, uint32_t, uint32_t, int>> want = {
      {Format::Png, 1500, 1000, 0},
      {Format::Png, 1280, 853, 0},
      {Format::Png, 1024, 683, 0},
      {Format::Png, 800, 533, 0},
  };
  // Three sizes with five qualities give 15 JPEG attempts after the 4 PNG ones. At each size the
  // quality falls to its lowest before the size shrinks, and the JPEG ladder stops at 1024,
  // without the 800 rung.
  for (auto [w, h] : {std::pair{1500u, 1000u}, std::pair{1280u, 853u}, std::pair{1024u, 683u}}) {
    for (int q : {85, 70, 55, 40, 30}) want.emplace_back(Format::Jpeg, w, h, q);
  }
  std::vector<std::tuple<Format, uint32_t, uint32_t, int>> got;
  for (const auto& a : seen.attempts) got.emplace_back(a.format, a.width, a.height, a.quality);
  EXPECT_EQ(got, want);
}

TEST(EncodeRgba, LimitIsInclusiveAndTheJpegPrefixIsNotCounted) {
  auto image = test_picture(640, 480, true);
  Recorded all;
  // A first run with limit 0 only measures the lengths. At 640 x 480 each rung leaves the image
  // unchanged, so there is a single PNG attempt and the next one is JPEG at quality 85.
  EXPECT_EQ(thrown_text(image.view(), all.options(0)), TOO_LARGE);
  ASSERT_GE(all.attempts.size(), 2u);
  const size_t png_length = all.attempts[0].text_length;
  const Attempt& first_jpeg = all.attempts[1];
  ASSERT_EQ(first_jpeg.format, Format::Jpeg);
  ASSERT_EQ(first_jpeg.quality, 85);
  ASSERT_LT(first_jpeg.text_length, png_length) << "noise should make the PNG the larger file";

  EXPECT_EQ(encode_rgba_to_base64(image.view(), {png_length, {}}).size(), png_length);

  // One character below the PNG's length the PNG no longer fits, and the JPEG is taken.
  const std::string jpeg = encode_rgba_to_base64(image.view(), {png_length - 1, {}});
  EXPECT_EQ(jpeg.rfind(JPEG_PREFIX, 0), 0u);
  // The returned text is longer than the length recorded for the attempt by exactly the prefix,
  // because the limit is compared with the base64 part alone.
  EXPECT_EQ(jpeg.size(), JPEG_PREFIX.size() + first_jpeg.text_length);

  // Exactly at the first JPEG's length it is taken; one below, quality 70.
  Recorded at;
  EXPECT_EQ(encode_rgba_to_base64(image.view(), at.options(first_jpeg.text_length)).size(),
            JPEG_PREFIX.size() + first_jpeg.text_length);
  EXPECT_EQ(at.attempts.back().quality, 85);
  Recorded below;
  encode_rgba_to_base64(image.view(), below.options(first_jpeg.text_length - 1));
  EXPECT_EQ(below.attempts.back().quality, 70);
}

TEST(EncodeRgba, JpegDropsAlphaWithoutBlendingAndKeepsTheRungSize) {
  // Noise that no PNG rung fits, with a half-transparent red square.
  auto image = test_picture(2400, 1200, true);
  // The square fills the middle third in both directions, so the centre stays inside it at
  // whichever rung wins.
  for (uint32_t y = 400; y < 800; ++y) {
    for (uint32_t x = 800; x < 1600; ++x) {
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 2400 + x) * 4];
      // Blending this with black at alpha 128 would leave red near 128, far below the 240 required
      // further down.
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 128;
    }
  }
  Recorded seen;
  std::string text = encode_rgba_to_base64(image.view(), seen.options(1'000'000));
  ASSERT_EQ(text.rfind(JPEG_PREFIX, 0), 0u);
  const Attempt& won = seen.attempts.back();
  auto decoded = decode_jpeg(base64::decode(std::string_view(text).substr(JPEG_PREFIX.size())));
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.channels, 3);
  EXPECT_EQ(decoded.width, won.width);
  EXPECT_EQ(decoded.height, won.height);
  // Compares the ratios by cross-multiplying, which avoids division: 1600 x 800 would give 1920000
  // on both sides.
  EXPECT_EQ(won.width * 1200, won.height * 2400);
  // The middle of the square is still full red, not red darkened by alpha.
  const uint8_t* mid =
      &decoded.pixels[(static_cast<size_t>(decoded.height / 2) * decoded.width + decoded.width / 2) * 3];
  // JPEG is lossy, so the colour is checked with a margin.
  EXPECT_GE(mid[0], 240);
  EXPECT_LE(mid[1], 15);
  EXPECT_LE(mid[2], 15);

  // The alpha byte never reaches the JPEG: any alpha gives the same file.
  auto opaque = test_picture(40, 30);
  auto see_through = opaque;
  for (size_t i = 3; i < see_through.pixels.size(); i += 4) see_through.pixels[i] = static_cast<uint8_t>(i % 7 * 20);
  EXPECT_EQ(encode_jpeg(opaque.view(), 85), encode_jpeg(see_through.view(), 85));

  const uint8_t pixel[4] = {255, 0, 0, 128};
  // The same half-transparent red keeps its alpha when the result is a PNG.
  auto png = decode_png(base64::decode(encode_rgba_to_base64({1, 1, pixel})));
  EXPECT_EQ(png.pixels, (std::vector<uint8_t>{255, 0, 0, 128}));
}

TEST(EncodeRgba, JpegIsBaselineWithoutChromaSubsampling) {
  auto image = test_picture(64, 48);
  auto jpeg = encode_jpeg(image.view(), 85);
  // Start of frame 0 (baseline), then three components sampled 1x1.
  size_t sof = 0;
  // The search accepts frame markers 0xC0 to 0xC2, so a progressive file is found too and then
  // fails the check for 0xC0 with a clear value. It starts after the two-byte start marker, which
  // leaves 0 free to mean not found.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      sof = i;
      break;
    }
  }
  ASSERT_NE(sof, 0u);
  EXPECT_EQ(jpeg[sof + 1], 0xC0);
  // Counted from the marker, byte 9 holds the number of components. Three bytes follow for each,
  // the middle one being its sampling factors, hence offset 11 and the step of 3; 0x11 means 1 x
  // 1.
  ASSERT_EQ(jpeg[sof + 9], 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(jpeg[sof + 11 + c * 3], 0x11) << "component " << c;
}

TEST(EncodeRgba, EmptyOrMismatchedImagesFailAsPng) {
  // 400 bytes is exactly 10 x 10 x 4. One case passes 399 of them, and the 10 x 11 case would need
  // 440.
  std::vector<uint8_t> pixels(400, 7);
  const RgbaView cases[] = {
      {0, 10, {}},
      {10, 0, {}},
      {0, 5000, {}},  // scaling alone would have made it a 1x2560 image
      {10, 10, std::span<const uint8_t>(pixels).first(399)},
      {10, 11, pixels},
  };
  for (const auto& image : cases) {
    const std::string text = thrown_text(image);
    EXPECT_EQ(text.rfind("Failed to encode to PNG: ", 0), 0u) << image.width << "x" << image.height << ": " << text;
    // The prefix alone is not enough; a reason has to follow it.
    EXPECT_GT(text.size(), std::string("Failed to encode to PNG: ").size());
  }
}

TEST(Resize, KeepsFlatColourAndSize) {
  RgbaImage flat{300, 200, {}};
  for (int i = 0; i < 300 * 200; ++i) flat.pixels.insert(flat.pixels.end(), {10, 200, 30, 128});
  // Neither side divides evenly (300 to 97, 200 to 31), so the filter weights vary from pixel to
  // pixel. They must still add up to one, or the flat colour would drift.
  auto small = resize_lanczos3(flat.view(), 97, 31);
  ASSERT_EQ(small.pixels.size(), 97u * 31 * 4);
  for (size_t i = 0; i < small.pixels.size(); i += 4) {
    // Stops at the first wrong pixel instead of reporting up to 3007 of them.
    ASSERT_EQ((std::vector<uint8_t>(small.pixels.begin() + i, small.pixels.begin() + i + 4)),
              (std::vector<uint8_t>{10, 200, 30, 128}));
  }
  EXPECT_EQ(flat.pixels.size(), 300u * 200 * 4);
}

}  // namespace
}  // namespace halvore::capture

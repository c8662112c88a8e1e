/*
 * Pins the encoder to the padded standard alphabet and the decoder to exactly what that encoder
 * writes. Known pairs and random data go both ways, and near misses must be refused with an exact
 * message.
 */
#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace halvore::base64 {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode(bytes_of(plain)), encoded) << plain;
    EXPECT_EQ(decode(encoded), bytes_of(plain)) << encoded;
  }
}

TEST(Base64, UsesPlusAndSlash) {
  // The 24 bits split into the 6-bit groups 62, 62, 63, 63, the two alphabet entries that are not
  // letters or digits.
  const std::vector<uint8_t> high = {0xFB, 0xEF, 0xFF};
  EXPECT_EQ(encode(high), "++//");
  EXPECT_EQ(decode("++//"), high);
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  // The fixed seed makes a failing length fail again with the same bytes.
  std::mt19937 rng(7);
  for (size_t n = 0; n < 64; ++n) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const std::string text = encode(data);
    EXPECT_EQ(text.size(), encoded_length(n));
    EXPECT_EQ(decode(text), data) << n;
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zg=a", "Invalid symbol 61, offset 2."},  // "=" inside the text
      {"=Zg=", "Invalid symbol 61, offset 0."},
      {"Zg", "Invalid padding"},  // padding missing
      {"Zm8", "Invalid padding"},
      {"Zm9vZ", "Invalid input length."},
      {"Zm9vZ===", "Invalid input length."},
      {"Zm9v=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // unused bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  // For "Zh==", h is 33 (100001), yet one byte uses only its top two bits; the low four must be
  // zero, as in "Zg==". The message gives the character code, 104, and its offset.
  for (const auto& [text, message] : cases) {
    try {
      decode(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

}  // namespace
}  // namespace halvore::base64

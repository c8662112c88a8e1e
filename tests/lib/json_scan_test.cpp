// Numbers read by the scanner must be, to the bit, what the ordinary reading
// gives; anything the ordinary parser refuses must be refused.
#include "lib/json_scan.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>

#include "lib/json.hpp"

namespace halvore::json {
namespace {

// Reads `numbers` (a JSON array text) both ways and compares every value.
void expect_same_numbers(const std::string& numbers) {
  std::vector<double> fast;
  Scanner s(numbers);
  ASSERT_TRUE(s.read_number_array(fast));
  ASSERT_TRUE(s.at_end());
  const auto ordinary = read<std::vector<double>>(parse(numbers));
  ASSERT_EQ(fast.size(), ordinary.size());
  for (std::size_t i = 0; i < fast.size(); ++i) {
    ASSERT_EQ(std::memcmp(&fast[i], &ordinary[i], sizeof(double)), 0)
        << "number " << i << ": " << fast[i] << " against " << ordinary[i];
  }
}

TEST(JsonScanner, NumbersAsTheOrdinaryReadingGivesThem) {
  expect_same_numbers(
      "[0,-0,0.0,-0.0,1,-1,0.1,0.5,1e22,1e23,-1e-22,9007199254740992,9007199254740993,9007199254740995,"
      "18014398509481989,18446744073709551615,18446744073709551616,12345678901234567890123,"
      "0.30000000000000004,2.2250738585072011e-308,2.2250738585072014e-308,4.9e-324,2e-324,1e-400,-1e-400,"
      "1.7976931348623157e308,1.7976931348623158e308,0.10000000149011612,-0.034567892551422119,"
      "1E5,1e+2,1.5E-3,123456789.123456789,0.000000000000000000001234567890123456789,"
      "1234567890123456789e-27,9999999999999999999e27,1.0000000000000002,0.99999999999999989]");

  std::mt19937_64 rng(11);
  auto join = [](const std::vector<std::string>& items) {
    std::string t = "[";
    for (const auto& item : items) t += (t.size() > 1 ? "," : "") + item;
    return t + "]";
  };
  std::vector<std::string> items;
  char buf[64];
  // What pages send: 32-bit values widened, and 64-bit ones, written shortest.
  std::normal_distribution<float> normal(0.0f, 0.05f);
  for (int i = 0; i < 50000; ++i) {
    const float f = normal(rng);
    items.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, static_cast<double>(f)).ptr);
    items.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
    double d;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) items.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
  }
  // Up to 19 digits with powers of ten around the quick ways' limits.
  for (int i = 0; i < 50000; ++i) {
    const int digits = 15 + static_cast<int>(rng() % 5);
    std::string m = std::to_string(1 + rng() % 9);
    while (static_cast<int>(m.size()) < digits) m += static_cast<char>('0' + rng() % 10);
    const int power = static_cast<int>(rng() % 61) - 30;
    items.push_back(m + "e" + std::to_string(power));
  }
  // Exact halfway points between neighbouring doubles, where rounding twice
  // goes wrong.
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t odd = (std::uint64_t{1} << 53) + ((rng() % (std::uint64_t{1} << 52)) * 2 + 1);
    items.push_back(std::to_string(odd));
    items.push_back(std::to_string(odd) + "e-" + std::to_string(rng() % 28));
    items.push_back(std::to_string(odd * 2) + ".0e-1");
  }
  expect_same_numbers(join(items));
}

TEST(JsonScanner, RefusesWhatTheParserRefuses) {
  for (const char* text : {"[01]", "[1.]", "[.5]", "[-]", "[1e]", "[1e+]", "[+1]", "[1e400]", "[-1e400]", "[NaN]",
                           "[Infinity]", "[0x10]", "[1,]", "[,1]", "[1 2]", "[\"1\"]", "[null]", "[1"}) {
    SCOPED_TRACE(text);
    std::vector<double> out;
    Scanner s(text);
    EXPECT_FALSE(s.read_number_array(out) && s.at_end());
    EXPECT_THROW(read<std::vector<double>>(parse(text)), Error);
  }
}

}  // namespace
}  // namespace halvore::json

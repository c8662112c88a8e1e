/*
 * Fills an Environment from fixed pairs and checks how each reader treats unset, empty and
 * non-UTF-8 values, then which words count as on or off. The two word lists follow different
 * rules, so a value can be neither.
 */
#include "lib/environment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvore::env {
namespace {

TEST(Environment, ReadsValuesByTheirRule) {
  // The byte 0xFF never occurs in UTF-8, which makes BAD set but not text.
  const Environment env = Environment::fixed({{"EMPTY", ""}, {"BAD", "a\xff"}, {"URL", "http://x"}});
  EXPECT_EQ(env.raw("UNSET"), std::nullopt);
  EXPECT_EQ(env.raw("BAD"), "a\xff");
  EXPECT_EQ(env.text("BAD"), std::nullopt);  // not valid UTF-8: as if unset
  EXPECT_EQ(env.text_or("BAD", "dflt"), "dflt");
  EXPECT_EQ(env.text_or("EMPTY", "dflt"), "");  // an empty value is a value
  EXPECT_EQ(env.text_or("URL", "dflt"), "http://x");
  EXPECT_EQ(env.non_empty_or("EMPTY", "dflt"), "dflt");
  // Only emptiness matters here, so the invalid bytes come back as they are, where text_or gave
  // the default.
  EXPECT_EQ(env.non_empty_or("BAD", "dflt"), "a\xff");
  EXPECT_EQ(env.non_empty_or("UNSET", "dflt"), "dflt");
}

TEST(Environment, FlagWords) {
  const std::pair<std::string, bool> on[] = {{"1", true},   {"true", true},   {"TRUE", true}, {"tRuE", true},
                                             {" 1", false}, {"true ", false}, {"yes", false}, {"01", false},
                                             {"", false},   {"on", false}};
  for (const auto& [value, expected] : on) EXPECT_EQ(is_on_word(value), expected) << value;

  // Off words ignore case and surrounding ASCII whitespace, while on words allow no whitespace at
  // all. C2 A0 is a no-break space, which is not trimmed.
  const std::pair<std::string, bool> off[] = {
      {"0", true},      {"no", true}, {"OFF", true},       {"False", true}, {" \toff\n", true},
      {"o f f", false}, {"", false},  {"disabled", false}, {"1", false},    {"\xC2\xA0no", false}};
  for (const auto& [value, expected] : off) EXPECT_EQ(is_off_word(value), expected) << value;

  const Environment env = Environment::fixed({{"A", "True"}, {"B", "yes"}});
  EXPECT_TRUE(env.is_on("A"));
  EXPECT_FALSE(env.is_on("B"));
  EXPECT_FALSE(env.is_on("UNSET"));
}

}  // namespace
}  // namespace halvore::env

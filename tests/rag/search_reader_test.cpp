// The similarity search's argument read straight from text must give what
// the ordinary reading gives, or leave the text to it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "lib/dispatcher.hpp"
#include "rag/similarity.hpp"

namespace halvore::rag {
namespace {

// The ordinary reading: a value, then the record (or the error text).
std::optional<SearchSimilarArgs> read_ordinary(const std::string& text, std::string* error = nullptr) {
  try {
    return json::read<SearchSimilarArgs>(json::parse(text));
  } catch (const json::Error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::optional<SearchSimilarArgs> read_fast(const std::string& text) {
  json::Scanner s(text);
  std::optional<SearchSimilarArgs> out = SearchSimilarArgs::read_text(s);
  if (out && !s.at_end()) return std::nullopt;
  return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// `fast` came from the text reader: the same query and top_k, and either the
// same candidates or (when the query came first) their scores.
void expect_same(const SearchSimilarArgs& fast, const SearchSimilarArgs& ordinary) {
  const SearchSimilarRequest& f = fast.request;
  const SearchSimilarRequest& o = ordinary.request;
  EXPECT_TRUE(same_bits(f.query_embedding, o.query_embedding));
  EXPECT_EQ(f.top_k, o.top_k);
  if (f.scores) {
    EXPECT_TRUE(f.candidates.empty());
    std::vector<double> expected;
    for (const auto& c : o.candidates) expected.push_back(cosine_similarity(o.query_embedding, c));
    EXPECT_TRUE(same_bits(*f.scores, expected));
    return;
  }
  ASSERT_EQ(f.candidates.size(), o.candidates.size());
  for (std::size_t i = 0; i < f.candidates.size(); ++i) {
    ASSERT_TRUE(same_bits(f.candidates[i], o.candidates[i])) << "candidate " << i;
  }
}

TEST(SearchReader, TakesThePagesShapesAsTheOrdinaryReading) {
  const char* taken[] = {
      R"({"request":{"query_embedding":[1,0],"candidates":[[1,0],[0,1]],"top_k":2}})",
      R"({"request":{"top_k":0,"candidates":[],"query_embedding":[]}})",
      R"({"request":{"candidates":[[1,0],[3,4],[0]],"query_embedding":[3,4],"top_k":2}})",
      R"({"request":[[1.5,-2],[[3],[],[4,5,6]],20]})",
      " { \"request\" :\n{ \"query_embedding\" : [ 1 , 2 ] ,\t\"candidates\" : [ [ 3 , 4 ] , [ ] ] , \"top_k\" : 1 } "
      "} ",
      // Numbers that are easy to read wrongly.
      R"({"request":{"query_embedding":[-0,-0.0,0.1,0.30000000000000004,1e22,1e23,9007199254740993,
        18446744073709551616,123456789012345678901234567890,2.2250738585072011e-308,4.9e-324,1e-400,-1e-400,
        1.7976931348623157e308,0.10000000149011612,-0.034567892551422119,1E5,1e+2,1.5E-3,5e-324],
        "candidates":[],"top_k":18446744073709551615}})",
  };
  for (const char* text : taken) {
    SCOPED_TRACE(text);
    auto ordinary = read_ordinary(text);
    auto fast = read_fast(text);
    ASSERT_TRUE(ordinary.has_value());
    ASSERT_TRUE(fast.has_value());
    expect_same(*fast, *ordinary);
  }
}

TEST(SearchReader, LeavesEverythingElseToTheOrdinaryReading) {
  struct Case {
    const char* text;
    const char* error;  // the ordinary reading's text; "" when it reads the text
  };
  const Case cases[] = {
      {R"({"request":{"query_embedding":[1],"candidates":[[1]],"top_k":2.5}})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"request":{"query_embedding":[1],"candidates":[[1]],"top_k":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"request":{"query_embedding":[1],"candidates":[[1]],"top_k":1e1}})",
       "invalid type: floating point `10.0`, expected u64"},
      {R"({"request":{"query_embedding":[1],"candidates":[1,2],"top_k":1}})",
       "invalid type: integer `1`, expected a sequence"},
      {R"({"request":{"query_embedding":[1],"candidates":[[1,null]],"top_k":1}})", "invalid type: null, expected f64"},
      {R"({"request":{"query_embedding":[1],"candidates":[[1]]}})", "missing field `top_k`"},
      {R"({"request":{"query_embedding":[1],"query_embedding":[2],"candidates":[],"top_k":1}})",
       "duplicate field `query_embedding`"},
      {R"({"request":[[1],[[1]]]})", "invalid length 2, expected struct SearchSimilarRequest with 3 elements"},
      {R"({"request":[[1],[[1]],1,2]})", "invalid length 4, expected fewer elements in array"},
      {R"({"request":"x"})", "invalid type: string \"x\", expected struct SearchSimilarRequest"},
      // Read fine by the ordinary way, but not a shape the page sends.
      {R"({"request":{"query_embedding":[1],"candidates":[],"top_k":1,"note":{"a":[1]}}})", ""},
      {R"({"other":1,"request":{"query_embedding":[1],"candidates":[],"top_k":1}})", ""},
      {R"({"request":{"query_embedding":[1],"candidates":[],"top_k":1},"request":{"query_embedding":[2],"candidates":[],"top_k":1}})",
       "duplicate field `request`"},
      {R"({"re\u0071uest":{"query_embedding":[1],"candidates":[],"top_k":1}})", ""},
      // Not JSON at all, or numbers the parser refuses.
      {R"({"request":{"query_embedding":[01],"candidates":[],"top_k":1}})", "*"},
      {R"({"request":{"query_embedding":[1.],"candidates":[],"top_k":1}})", "*"},
      {R"({"request":{"query_embedding":[.5],"candidates":[],"top_k":1}})", "*"},
      {R"({"request":{"query_embedding":[1e400],"candidates":[],"top_k":1}})", "*"},
      {R"({"request":{"query_embedding":[NaN],"candidates":[],"top_k":1}})", "*"},
      {R"({"request":{"query_embedding":[1,],"candidates":[],"top_k":1}})", "*"},
      {R"({"request":{"query_embedding":[1],"candidates":[[1],],"top_k":1}})", "*"},
      {R"({"request":{"query_embedding":[1],"candidates":[[1]],"top_k":1})", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(read_fast(c.text).has_value());
    std::string error;
    bool parses = true;
    try {
      json::parse(c.text);
    } catch (const json::Error&) {
      parses = false;
    }
    if (std::string(c.error) == "*") {
      EXPECT_FALSE(parses);
      continue;
    }
    auto ordinary = read_ordinary(c.text, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ordinary.has_value(), std::string(c.error).empty());
  }
}

// Megabytes of candidates are read in pieces by several threads; the pieces
// must join up into exactly the list, whatever lies after it.
TEST(SearchReader, LargeListsReadInPieces) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  auto vector_text = [&](std::size_t d, bool spaced) {
    std::string t = spaced ? "[ " : "[";
    for (std::size_t i = 0; i < d; ++i) {
      if (i) t += spaced ? " ,\n" : ",";
      t += json::dump(json::Value(static_cast<double>(normal(rng))));
    }
    return t + "]";
  };
  auto candidates_text = [&](std::size_t n, bool spaced) {
    std::string t = "[";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) t += spaced ? " , " : ",";
      t += vector_text(i % 13 == 0 ? 5 : 64, spaced);
    }
    return t + "]";
  };
  const std::string list = candidates_text(4000, false);
  const std::string spaced = candidates_text(3000, true);
  const std::string texts[] = {
      R"({"request":{"query_embedding":)" + vector_text(64, false) + R"(,"candidates":)" + list + R"(,"top_k":20}})",
      // The query after the list: pieces that start past the list's end find
      // its "[" and must be dropped.
      R"({"request":{"candidates":)" + list + R"(,"top_k":20,"query_embedding":)" + vector_text(64, false) + "}}",
      R"({"request":[)" + vector_text(64, true) + ",\n" + spaced + ",\n 7 ]}",
  };
  for (const auto& text : texts) {
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    auto ordinary = read_ordinary(text);
    auto fast = read_fast(text);
    ASSERT_TRUE(ordinary.has_value());
    ASSERT_TRUE(fast.has_value());
    expect_same(*fast, *ordinary);
  }
  // One bad number deep inside: left to the ordinary reading.
  std::string bad = texts[0];
  bad[bad.size() / 2 + 7] = 'x';
  EXPECT_FALSE(read_fast(bad).has_value());
}

}  // namespace
}  // namespace halvore::rag

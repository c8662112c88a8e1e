// Scores and ranking of the similarity search.
#include "rag/similarity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace halvore::rag {
namespace {

using Vec = std::vector<double>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(CosineSimilarity, Rules) {
  struct Case {
    const char* what;
    Vec q, c;
    double score;
  };
  const double a = 1.0 + std::ldexp(1.0, -30);
  const double a2 = a * a;  // rounded: a*a exactly is a2 + 2^-60
  const Case cases[] = {
      {"empty query", {}, {1, 2}, 0.0},
      {"both empty", {}, {}, 0.0},
      {"shorter candidate", {1, 2, 3}, {1, 2}, 0.0},
      {"longer candidate", {1, 2}, {1, 2, 3}, 0.0},
      {"zero candidate", {1, 2}, {0, 0}, 0.0},
      {"zero query", {0, 0}, {1, 2}, 0.0},
      {"same direction", {3, 4}, {6, 8}, 1.0},
      {"opposite", {3, 4}, {-3, -4}, -1.0},
      {"orthogonal", {1, 0}, {0, 5}, 0.0},
      // Sums one product at a time in index order: 1e16 + 1 rounds back to
      // 1e16, so the dot product is exactly 0 (any other order gives 1).
      {"sequential sum", {1, 1, 1}, {1e16, 1, -1e16}, 0.0},
      // Each product rounded before it is added: a fused multiply-add would
      // leave a*a - a2 = 2^-60 instead of 0.
      {"no fused multiply-add", {1, a}, {-a2, a}, 0.0},
      // Squares that overflow make a norm infinite, not zero.
      {"overflowing candidate norm", {1, 0}, {1, 1e200}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double s = cosine_similarity(c.q, c.c);
    EXPECT_EQ(s, c.score);
    EXPECT_FALSE(std::signbit(s) && s == 0.0 && !std::signbit(c.score));
  }
  EXPECT_TRUE(std::isnan(cosine_similarity(Vec{1e200, 1}, Vec{1e200, 1})));
}

struct Ranked {
  std::vector<std::size_t> indices;
  std::vector<double> scores;
};

Ranked search(Vec q, std::vector<Vec> candidates, std::uint64_t top_k) {
  SearchSimilarResponse r = search_similar_embeddings({std::move(q), std::move(candidates), top_k});
  EXPECT_EQ(r.indices.size(), r.scores.size());
  return {r.indices, r.scores};
}

TEST(SearchSimilar, Ranking) {
  struct Case {
    const char* what;
    Vec q;
    std::vector<Vec> candidates;
    std::uint64_t top_k;
    std::vector<std::size_t> indices;
  };
  const Case cases[] = {
      {"no candidates", {1, 0}, {}, 5, {}},
      {"no candidates, no query, top_k 0", {}, {}, 0, {}},
      {"top_k 0 counts as 1", {1, 0}, {{0, 1}, {1, 0}, {1, 1}}, 0, {1}},
      {"top_k above the count", {1, 0}, {{0, 1}, {1, 0}, {1, 1}}, 10, {1, 2, 0}},
      {"empty query: first k in order", {}, {{1}, {2}, {3}, {4}}, 3, {0, 1, 2}},
      {"wrong length and zero among zeros by index",
       {1, 0},
       {{0, 1}, {1}, {-1, 0}, {0, 0}, {1, 1}},
       5,
       {4, 0, 1, 3, 2}},
      {"identical candidates: lower index first", {1, 2}, {{0, 1}, {2, 4}, {0, 1}, {2, 4}}, 4, {1, 3, 0, 2}},
      {"opposite after every zero", {1, 0}, {{-1, 0}, {0, 1}, {0, 0}, {1, 0}}, 4, {3, 1, 2, 0}},
      // With an infinite squared norm of the query the finite scores are 0 or
      // -0 (equal), and overflowing dot products give no number at all.
      {"not a number after every number", {1e200, 1}, {{1e200, 1}, {-1, 0}, {1e200, 1}, {1, 0}}, 4, {1, 3, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(search(c.q, c.candidates, c.top_k).indices, c.indices);
  }
  Ranked r = search({1, 0}, {{-2, 0}, {5, 0}, {0, 3}}, 3);
  EXPECT_EQ(r.scores, (Vec{1.0, 0.0, -1.0}));
}

TEST(SearchSimilar, ScoresWrittenWithNullForNotANumber) {
  SearchSimilarResponse r = search_similar_embeddings({{1e200, 1}, {{1, 0}, {1e200, 1}}, 2});
  EXPECT_EQ(json::dump(write_response(r)), R"({"indices":[0,1],"scores":[0.0,null]})");
  EXPECT_EQ(json::dump(write_response({})), R"({"indices":[],"scores":[]})");
}

// Many candidates go through the four-at-a-time loop and several threads;
// each score must still be the one-candidate computation, to the bit.
TEST(SearchSimilar, BatchedScoresEqualOneByOne) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::size_t d = 37;
  Vec q(d);
  for (double& x : q) x = normal(rng);
  std::vector<Vec> candidates;
  for (std::size_t i = 0; i < 3001; ++i) {
    // Now and then a candidate of another length or a zero one breaks a run of four.
    Vec c(i % 97 == 5 ? d - 1 : d);
    if (i % 89 != 3) {
      for (double& x : c) x = normal(rng) * (i % 7 == 0 ? 1e-150 : 1.0);
    }
    candidates.push_back(std::move(c));
  }
  SearchSimilarResponse r = search_similar_embeddings({q, candidates, candidates.size()});
  ASSERT_EQ(r.indices.size(), candidates.size());
  for (std::size_t i = 0; i < r.indices.size(); ++i) {
    const double expected = cosine_similarity(q, candidates[r.indices[i]]);
    ASSERT_EQ(std::memcmp(&r.scores[i], &expected, sizeof expected), 0) << r.indices[i];
    if (i > 0) {
      ASSERT_TRUE(r.scores[i - 1] > r.scores[i] || (r.scores[i - 1] == r.scores[i] && r.indices[i - 1] < r.indices[i]));
    }
  }
}

}  // namespace
}  // namespace halvore::rag

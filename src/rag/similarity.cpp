// Built with -ffp-contract=off (see CMakeLists.txt): every product is rounded
// before it is added, as the scores are defined, and no multiply-add fuses
// them, whatever the target.
#include "rag/similarity.hpp"

#include <algorithm>
#include <cmath>

#include "rag/search_pool.hpp"

namespace halvore::rag {

namespace {

// Four doubles side by side: four candidates scored at once, each lane doing
// exactly the operations of the one-candidate loop, in the same order.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
constexpr std::size_t LANES = 4;

double finish(double dot, double query_norm2, double candidate_norm2) {
  if (query_norm2 == 0.0 || candidate_norm2 == 0.0) return 0.0;
  return dot / (std::sqrt(query_norm2) * std::sqrt(candidate_norm2));
}

// Candidates per item of the parallel loop.
constexpr std::size_t SCORE_BLOCK = 512;

}  // namespace

// Sequential, one product at a time from 0.
double squared_norm(std::span<const double> v) {
  double sum = 0.0;
  for (double x : v) sum = sum + x * x;
  return sum;
}

double score_candidate(std::span<const double> q, double query_norm2, std::span<const double> c) {
  const std::size_t d = q.size();
  if (d == 0 || c.size() != d) return 0.0;
  double dot = 0.0;
  double norm2 = 0.0;
  for (std::size_t k = 0; k < d; ++k) {
    dot = dot + q[k] * c[k];
    norm2 = norm2 + c[k] * c[k];
  }
  return finish(dot, query_norm2, norm2);
}

void score_candidates(std::span<const double> q, double query_norm2, std::span<const std::vector<double>> candidates,
                      double* scores) {
  const std::size_t d = q.size();
  const std::size_t n = candidates.size();
  std::size_t i = 0;
  while (i < n) {
    // Four of the query's length in a row go through the lanes together.
    if (d > 0 && i + LANES <= n && candidates[i].size() == d && candidates[i + 1].size() == d &&
        candidates[i + 2].size() == d && candidates[i + 3].size() == d) {
      const double* c0 = candidates[i].data();
      const double* c1 = candidates[i + 1].data();
      const double* c2 = candidates[i + 2].data();
      const double* c3 = candidates[i + 3].data();
      Lanes dot = {0.0, 0.0, 0.0, 0.0};
      Lanes norm2 = {0.0, 0.0, 0.0, 0.0};
      for (std::size_t k = 0; k < d; ++k) {
        const Lanes c = {c0[k], c1[k], c2[k], c3[k]};
        const Lanes qk = {q[k], q[k], q[k], q[k]};
        dot = dot + qk * c;
        norm2 = norm2 + c * c;
      }
      for (std::size_t l = 0; l < LANES; ++l) scores[i + l] = finish(dot[l], query_norm2, norm2[l]);
      i += LANES;
      continue;
    }
    scores[i] = score_candidate(q, query_norm2, candidates[i]);
    ++i;
  }
}

double cosine_similarity(std::span<const double> query, std::span<const double> candidate) {
  if (query.empty() || candidate.size() != query.size()) return 0.0;
  double dot = 0.0;
  double query_norm2 = 0.0;
  double candidate_norm2 = 0.0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    dot = dot + query[i] * candidate[i];
    query_norm2 = query_norm2 + query[i] * query[i];
    candidate_norm2 = candidate_norm2 + candidate[i] * candidate[i];
  }
  return finish(dot, query_norm2, candidate_norm2);
}

SearchSimilarResponse search_similar_embeddings(const SearchSimilarRequest& request) {
  SearchSimilarResponse response;
  const std::size_t n = request.scores ? request.scores->size() : request.candidates.size();
  if (n == 0) return response;

  std::vector<double> computed;
  if (!request.scores) {
    computed.resize(n);
    const double query_norm2 = squared_norm(request.query_embedding);
    const std::size_t blocks = (n + SCORE_BLOCK - 1) / SCORE_BLOCK;
    auto score_block = [&](std::size_t b) {
      const std::size_t first = b * SCORE_BLOCK;
      const std::span<const std::vector<double>> block(request.candidates.data() + first,
                                                       std::min(n, first + SCORE_BLOCK) - first);
      score_candidates(request.query_embedding, query_norm2, block, computed.data() + first);
    };
    if (blocks == 1) {
      score_block(0);
    } else {
      search_pool().parallel_for(blocks, score_block);
    }
  }
  const std::vector<double>& scores = request.scores ? *request.scores : computed;

  // Highest first, equal scores by position, which is what a stable sort by
  // score gives. A score that is not a number has no place in that order, so
  // it comes after every number. The order is total, so sorting only the
  // first k gives the same first k.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  auto before = [&scores](std::size_t a, std::size_t b) {
    const double sa = scores[a];
    const double sb = scores[b];
    const bool a_nan = std::isnan(sa);
    const bool b_nan = std::isnan(sb);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && sa != sb) return sa > sb;
    return a < b;
  };
  const std::size_t k = static_cast<std::size_t>(std::clamp<std::uint64_t>(request.top_k, 1, n));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), before);

  response.indices.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
  response.scores.reserve(k);
  for (std::size_t i : response.indices) response.scores.push_back(scores[i]);
  return response;
}

json::Value write_response(const SearchSimilarResponse& response) {
  json::Value scores = json::Value::array();
  for (double s : response.scores) scores.push_back(std::isfinite(s) ? json::Value(s) : json::Value(nullptr));
  json::Value out = json::Value::object();
  out["indices"] = response.indices;
  out["scores"] = std::move(scores);
  return out;
}

}  // namespace halvore::rag

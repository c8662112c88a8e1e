// Similarity search over vectors that the page sends with every call: each
// candidate is scored by cosine similarity against the query, and the best
// positions come back, best first. No state is kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_scan.hpp"

namespace halvore::rag {

struct SearchSimilarRequest {
  std::vector<double> query_embedding;
  std::vector<std::vector<double>> candidates;  // a candidate's position is its index
  std::uint64_t top_k = 0;                      // 0 counts as 1
  // Set instead of `candidates` by the text reader when the query came
  // before them: each candidate's score, in order, computed as it was read
  // (not part of the argument's JSON).
  std::optional<std::vector<double>> scores = std::nullopt;

  static constexpr std::string_view record_name = "SearchSimilarRequest";
  static constexpr auto record_fields() {
    return std::tuple{json::field("query_embedding", &SearchSimilarRequest::query_embedding),
                      json::field("candidates", &SearchSimilarRequest::candidates),
                      json::field("top_k", &SearchSimilarRequest::top_k)};
  }
};

struct SearchSimilarResponse {
  std::vector<std::size_t> indices;  // best first
  std::vector<double> scores;        // the score of the candidate at the same position
};

// The cosine similarity as the search computes it: 0 for an empty query, a
// candidate of another length, or a zero squared norm; otherwise the dot
// product over the product of the two norms, each sum accumulated in index
// order one product at a time.
double cosine_similarity(std::span<const double> query, std::span<const double> candidate);

// The squared norm of a vector, summed in index order.
double squared_norm(std::span<const double> v);

// cosine_similarity(query, candidate), given the query's squared_norm.
double score_candidate(std::span<const double> query, double query_norm2, std::span<const double> candidate);

// score_candidate for each of `candidates` into `scores`, four of the
// query's length at a time side by side (each lane doing exactly the
// one-candidate operations, in the same order).
void score_candidates(std::span<const double> query, double query_norm2,
                      std::span<const std::vector<double>> candidates, double* scores);

// Scores every candidate (unless the scores came with the request) and answers the best min(max(top_k, 1), n), best
// first; equal scores keep the candidates' order, and a score that is not a
// number ranks after every number.
SearchSimilarResponse search_similar_embeddings(const SearchSimilarRequest& request);

// {"indices":[…],"scores":[…]}, a score that is not finite written as null.
json::Value write_response(const SearchSimilarResponse& response);

// The argument record of the command: the request under `request`. Its text
// reader takes the page's usual shape without building a json::Value of the
// vectors (see json::Scanner); anything else is read the ordinary way.
struct SearchSimilarArgs {
  SearchSimilarRequest request;

  static constexpr std::string_view record_name = "SearchSimilarArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("request", &SearchSimilarArgs::request)}; }
  static std::optional<SearchSimilarArgs> read_text(json::Scanner& scanner);
};

}  // namespace halvore::rag

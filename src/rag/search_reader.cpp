// Reads the similarity search's argument straight from the message text.
//
// A page search sends every stored chunk vector with each call: ten thousand
// candidates of 384 numbers are some 80 MB of text. Building a json::Value of
// them first takes seconds, so the usual shape is read here without one,
// and the candidates, the bulk of the text, are read by several threads at
// once. Anything this reader does not take is read the ordinary way, which
// gives the usual errors (see json::Scanner).
#include <cstring>
#include <utility>

#include "rag/search_pool.hpp"
#include "rag/similarity.hpp"

namespace halvore::rag {

namespace {

// Below this much text the candidates are read by the calling thread alone.
constexpr std::size_t PARALLEL_TEXT = 1 << 20;
// Pieces of text per thread, so that a slow thread does not hold up the rest.
constexpr std::size_t PIECES_PER_THREAD = 4;

// Candidates one after another from the scanner's position, which is the
// first character of one: "[…]" followed by "," or by the "]" that ends the
// list. Stops before a candidate that starts at or after `stop` (at the end
// of the list, whatever `stop` is).
struct Run {
  enum class End { Next, Closed, Failed } end = End::Failed;
  std::size_t pos = 0;  // Next: where the next candidate starts; Closed: after the "]"
  std::vector<std::vector<double>> candidates;
  std::vector<double> scores;
};

// The query, when it was read before the candidates: each candidate is then
// scored as soon as it is read, while its numbers are still in the cache,
// and not kept.
struct Query {
  const std::vector<double>* vector = nullptr;
  double norm2 = 0.0;
};

Run read_run(std::string_view text, std::size_t start, std::size_t stop, Query query) {
  Run run;
  json::Scanner s(text, start);
  // With the query known, candidates wait here until four can be scored
  // side by side.
  constexpr std::size_t BATCH = 4;
  std::vector<std::vector<double>> batch(query.vector != nullptr ? BATCH : 1);
  std::size_t held = 0;
  auto score_held = [&] {
    const std::size_t at = run.scores.size();
    run.scores.resize(at + held);
    score_candidates(*query.vector, query.norm2, {batch.data(), held}, run.scores.data() + at);
    held = 0;
  };
  auto end_at = [&](Run::End end) {
    if (held > 0) score_held();
    run.end = end;
    run.pos = s.pos();
    return std::move(run);
  };
  for (;;) {
    std::vector<double>& candidate = batch[held];
    candidate.clear();
    if (!s.read_number_array(candidate)) return run;
    if (query.vector != nullptr) {
      if (++held == BATCH) score_held();
    } else {
      run.candidates.push_back(candidate);
    }
    if (s.take(']')) return end_at(Run::End::Closed);
    if (!s.take(',')) return run;
    s.skip_space();
    if (s.pos() >= stop) return end_at(Run::End::Next);
  }
}

// The candidates list, from its "[" on: into `request.candidates`, or, when
// `query` is given, their scores into `request.scores`.
bool read_candidates(json::Scanner& s, SearchSimilarRequest& request, Query query) {
  if (!s.take('[')) return false;
  if (s.take(']')) {
    if (query.vector != nullptr) request.scores.emplace();
    return true;
  }
  s.skip_space();
  const std::string_view text = s.text();
  const std::size_t first = s.pos();
  const std::size_t length = text.size() - first;

  embedding::WorkPool& pool = search_pool();
  const std::size_t pieces = length < PARALLEL_TEXT ? 1 : pool.threads() * PIECES_PER_THREAD;
  // Where each piece starts: the first "[" at or after an even share of the
  // rest of the text. Inside a list of number lists every "[" opens a
  // candidate; whether each start really is one is checked below, when the
  // run before it is known to end exactly there.
  std::vector<std::size_t> starts{first};
  for (std::size_t p = 1; p < pieces; ++p) {
    const std::size_t from = first + length * p / pieces;
    if (from <= starts.back()) continue;
    const void* found = std::memchr(text.data() + from, '[', text.size() - from);
    if (found == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    if (at > starts.back()) starts.push_back(at);
  }
  std::vector<Run> runs(starts.size());
  auto read_piece = [&](std::size_t p) {
    const std::size_t stop = p + 1 < starts.size() ? starts[p + 1] : text.size();
    runs[p] = read_run(text, starts[p], stop, query);
  };
  if (runs.size() == 1) {
    read_piece(0);
  } else {
    pool.parallel_for(runs.size(), read_piece);
  }

  // The runs chain up from the first, which starts where the list does: each
  // one counts only if the one before it stopped exactly at its start. Runs
  // after the one that closes the list read text beyond it and are dropped.
  std::size_t total = 0;
  std::size_t used = 0;
  for (; used < runs.size(); ++used) {
    const Run& run = runs[used];
    if (run.end == Run::End::Failed) return false;
    total += run.candidates.size() + run.scores.size();
    if (run.end == Run::End::Closed) break;
    if (used + 1 == runs.size() || run.pos != starts[used + 1]) return false;
  }
  if (used == runs.size()) return false;
  if (query.vector != nullptr) {
    std::vector<double>& scores = request.scores.emplace();
    scores.reserve(total);
    for (std::size_t p = 0; p <= used; ++p) scores.insert(scores.end(), runs[p].scores.begin(), runs[p].scores.end());
  } else {
    request.candidates.reserve(total);
    for (std::size_t p = 0; p <= used; ++p) {
      for (auto& candidate : runs[p].candidates) request.candidates.push_back(std::move(candidate));
    }
  }
  s.set_pos(runs[used].pos);
  return true;
}

std::optional<SearchSimilarRequest> read_request(json::Scanner& s) {
  SearchSimilarRequest request;
  if (s.take('[')) {
    if (!s.read_number_array(request.query_embedding) || !s.take(',') ||
        !read_candidates(s, request, {&request.query_embedding, squared_norm(request.query_embedding)}) ||
        !s.take(',') || !s.read_u64(request.top_k) || !s.take(']')) {
      return std::nullopt;
    }
    return request;
  }
  if (!s.take('{')) return std::nullopt;
  bool seen_query = false;
  bool seen_candidates = false;
  bool seen_top_k = false;
  do {
    std::string_view name;
    if (!s.read_plain_string(name) || !s.take(':')) return std::nullopt;
    bool ok = false;
    if (name == "query_embedding" && !seen_query) {
      seen_query = true;
      ok = s.read_number_array(request.query_embedding);
    } else if (name == "candidates" && !seen_candidates) {
      seen_candidates = true;
      // Scored as they are read when the query is known already (the page
      // sends it first).
      const Query query = seen_query ? Query{&request.query_embedding, squared_norm(request.query_embedding)} : Query{};
      ok = read_candidates(s, request, query);
    } else if (name == "top_k" && !seen_top_k) {
      seen_top_k = true;
      ok = s.read_u64(request.top_k);
    }
    // Other members, repeated ones and wrong kinds: the ordinary way.
    if (!ok) return std::nullopt;
  } while (s.take(','));
  if (!s.take('}') || !seen_query || !seen_candidates || !seen_top_k) return std::nullopt;
  return request;
}

}  // namespace

std::optional<SearchSimilarArgs> SearchSimilarArgs::read_text(json::Scanner& s) {
  std::string_view name;
  if (!s.take('{') || !s.read_plain_string(name) || name != "request" || !s.take(':')) return std::nullopt;
  std::optional<SearchSimilarRequest> request = read_request(s);
  if (!request || !s.take('}')) return std::nullopt;
  return SearchSimilarArgs{std::move(*request)};
}

}  // namespace halvore::rag

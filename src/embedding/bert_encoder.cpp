/*
 * Loads a BERT model from its config and tensor file and turns batches of token ids into one
 * unit-length vector per text. The constructor binds tensors to layers and, where the AVX2 kernels
 * can be used, packs the weight matrices and releases the originals. embed() checks the ids, sums
 * the embeddings into one padded buffer, has the layers rewrite it in place, and averages each
 * text's rows. An empty packed_ selects layers_blas, a filled one layers_avx2; both follow the
 * same sequence of steps and share the work out through the pool.
 */
#include "embedding/bert_encoder.hpp"

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <stdexcept>

#include <cblas.h>
#include <nlohmann/json.hpp>

namespace halvore::embedding {

namespace {

// Part of the BLAS path's results, not just its speed: changing it moves where columns fall within
// a piece, which can change the last bits of the vectors.
constexpr int64_t COLUMN_BLOCK = 96;
// Token rows per normalisation task on the BLAS path. LayerNorm works row by row, so this size
// affects the sharing of work and not the values.
constexpr int64_t ROW_BLOCK = 16;
// Pieces of the AVX2 path's products: at most FAST_ROWS token rows times at
// most FAST_COLUMNS output columns (a whole number of weight panels).
constexpr int64_t FAST_ROWS = 64;
// avx2::linear needs a first column on a panel boundary, so this must stay a multiple of PANEL.
constexpr int64_t FAST_COLUMNS = 4 * avx2::PANEL;

// Missing keys, zero, negatives and non-integers all give the same error naming the key. A value
// written as 12.0 is refused too, since the JSON library reads it as floating point.
int64_t positive(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_number_integer() || j[key].get<int64_t>() <= 0)
    throw std::runtime_error(std::string("config.json lacks a positive ") + key);
  return j[key].get<int64_t>();
}

// x[r] = LayerNorm(x[r] + add[r]) for each of the `rows` rows.
void add_norm(float* x, const float* add, int64_t rows, int64_t width, const TensorView& gamma, const TensorView& beta,
              float eps) {
  // Mean and variance are summed in double, and the result returns to float before gamma and beta
  // apply. A row of 1 and 3 has mean 2 and variance 1, so it becomes about -1 and 1 before
  // scaling.
  for (int64_t r = 0; r < rows; ++r) {
    float* row = x + r * width;
    double mean = 0;
    for (int64_t i = 0; i < width; ++i) {
      if (add) row[i] += add[r * width + i];
      mean += row[i];
    }
    mean /= static_cast<double>(width);
    double var = 0;
    for (int64_t i = 0; i < width; ++i) var += (row[i] - mean) * (row[i] - mean);
    var /= static_cast<double>(width);
    // A constant row has zero variance; a positive eps keeps the factor finite, and the row comes
    // out as beta.
    const double inv = 1.0 / std::sqrt(var + eps);
    for (int64_t i = 0; i < width; ++i)
      row[i] = static_cast<float>((row[i] - mean) * inv) * gamma.data[i] + beta.data[i];
  }
}

}  // namespace

// Reads the dimensions and refuses a model that the encoder could not run. Keys without a check
// here are ignored.
BertConfig BertConfig::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    // Rethrown as runtime_error, so a syntax error reaches callers as the same type as the other
    // refusals.
    throw std::runtime_error("config.json is not valid JSON: " + std::string(e.what()));
  }
  // Without this, an array or a bare number would be reported as a missing vocab_size.
  if (!j.is_object()) throw std::runtime_error("config.json is not an object");
  BertConfig c;
  c.vocab_size = positive(j, "vocab_size");
  c.hidden_size = positive(j, "hidden_size");
  c.num_layers = positive(j, "num_hidden_layers");
  c.num_heads = positive(j, "num_attention_heads");
  c.intermediate_size = positive(j, "intermediate_size");
  c.max_positions = positive(j, "max_position_embeddings");
  c.type_vocab_size = positive(j, "type_vocab_size");
  // Optional: without the key, the default in BertConfig stands.
  if (j.contains("layer_norm_eps")) {
    if (!j["layer_norm_eps"].is_number()) throw std::runtime_error("config.json: layer_norm_eps is not a number");
    c.layer_norm_eps = j["layer_norm_eps"].get<float>();
  }
  // Both layer paths apply GELU with erf and nothing else, so another activation name has to be
  // refused. A missing key is taken as gelu.
  if (j.contains("hidden_act") && j["hidden_act"] != "gelu")
    throw std::runtime_error("config.json: unsupported activation " + j["hidden_act"].dump());
  // Each head takes hidden_size / num_heads adjacent columns, so a remainder would leave columns
  // that belong to no head.
  if (c.hidden_size % c.num_heads != 0)
    throw std::runtime_error("config.json: hidden_size is not a multiple of num_attention_heads");
  // The limits keep later size products well inside 64 bits: the largest word table is 2^24 * 2^20
  // = 2^44 values.
  const int64_t limit = int64_t{1} << 20;
  if (c.hidden_size > limit || c.intermediate_size > limit || c.num_layers > 1024 || c.max_positions > limit ||
      c.vocab_size > (int64_t{1} << 24) || c.type_vocab_size > limit)
    throw std::runtime_error("config.json: model dimensions out of range");
  return c;
}

BertEncoder::BertEncoder(const BertConfig& config, const std::filesystem::path& safetensors, unsigned threads,
                         EncoderKernels kernels)
    : config_(config), file_(safetensors), pool_(std::make_unique<WorkPool>(threads)) {
  // The pool spreads the work; each BLAS call stays on the thread that makes it.
  openblas_set_num_threads(1);
  const int64_t h = config_.hidden_size, ff = config_.intermediate_size;
  // Checkpoints saved from the bare encoder have no prefix; those saved from
  // a task model put "bert." before every name.
  const std::string p = file_.contains("bert.embeddings.word_embeddings.weight") ? "bert." : "";
  // The shapes passed to f32 come from the config, which ties the two files together. A norm's
  // weight serves as gamma and its bias as beta.
  auto norm = [&](const std::string& name) {
    return Norm{file_.f32(name + ".weight", {h}), file_.f32(name + ".bias", {h})};
  };
  // Weights are stored [out, in], one row per output column; the BLAS pieces and the packing both
  // index them that way.
  auto lin = [&](const std::string& name, int64_t out, int64_t in) {
    return Linear{file_.f32(name + ".weight", {out, in}), file_.f32(name + ".bias", {out})};
  };
  word_ = file_.f32(p + "embeddings.word_embeddings.weight", {config_.vocab_size, h});
  // One row per position, which is why embed() refuses texts longer than max_positions.
  position_ = file_.f32(p + "embeddings.position_embeddings.weight", {config_.max_positions, h});
  token_type_ = file_.f32(p + "embeddings.token_type_embeddings.weight", {config_.type_vocab_size, h});
  emb_norm_ = norm(p + "embeddings.LayerNorm");
  for (int64_t i = 0; i < config_.num_layers; ++i) {
    const std::string l = p + "encoder.layer." + std::to_string(i) + ".";
    Layer layer;
    layer.query = lin(l + "attention.self.query", h, h);
    layer.key = lin(l + "attention.self.key", h, h);
    layer.value = lin(l + "attention.self.value", h, h);
    layer.attn_out = lin(l + "attention.output.dense", h, h);
    layer.attn_norm = norm(l + "attention.output.LayerNorm");
    layer.intermediate = lin(l + "intermediate.dense", ff, h);
    layer.output = lin(l + "output.dense", h, ff);
    layer.out_norm = norm(l + "output.LayerNorm");
    layers_.push_back(layer);
  }
  // When this is skipped, packed_ stays empty, and that is what sends embed() down the BLAS path.
  if (kernels == EncoderKernels::best && avx2::supported()) {
    using Part = avx2::PackedWeights::Part;
    // shape[0] is the number of outputs, which become columns of the packed matrix.
    auto part = [](const Linear& l) { return Part{l.weight.data, l.bias.data, l.weight.shape[0]}; };
    // Sized before the loop, so that the tasks fill separate members of existing elements and need
    // no lock.
    packed_.resize(layers_.size());
    // Four matrices per layer, one task each: item 9 is layer 2, matrix 1, its attn_out.
    pool_->parallel_for(layers_.size() * 4, [&](size_t item) {
      const Layer& layer = layers_[item / 4];
      PackedLayer& packed = packed_[item / 4];
      switch (item % 4) {
        // Query, key and value are stacked into one matrix, so a single product gives rows of 3h
        // floats with the query at 0, the key at h and the value at 2h. layers_avx2 relies on this
        // order.
        case 0: packed.qkv = avx2::PackedWeights({part(layer.query), part(layer.key), part(layer.value)}, h); break;
        case 1: packed.attn_out = avx2::PackedWeights({part(layer.attn_out)}, h); break;
        case 2: packed.intermediate = avx2::PackedWeights({part(layer.intermediate)}, h); break;
        default: packed.output = avx2::PackedWeights({part(layer.output)}, ff);
      }
    });
    // Must follow the packing, which reads these weights. Afterwards layers_blas must not run on
    // this encoder, because it still multiplies by them; the norms and embedding tables are not
    // released, as both paths go on using them.
    for (const Layer& layer : layers_)
      for (const Linear* l :
           {&layer.query, &layer.key, &layer.value, &layer.attn_out, &layer.intermediate, &layer.output})
        file_.release(l->weight);
  }
}

// Returns one vector per text, in batch order. The whole batch is checked before any arithmetic,
// so one bad text fails the call without partial results.
std::vector<std::vector<float>> BertEncoder::embed(const std::vector<std::vector<int32_t>>& batch) const {
  const int64_t h = config_.hidden_size;
  const int64_t b_count = static_cast<int64_t>(batch.size());
  int64_t s = 0;
  for (const auto& ids : batch) {
    // An empty text has no rows to average, and the pooling would divide by zero.
    if (ids.empty()) throw std::runtime_error("empty token list");
    if (static_cast<int64_t>(ids.size()) > config_.max_positions) throw std::runtime_error("token list too long");
    // The id is used directly as a row number of the word table, so this check is what keeps the
    // lookup inside it.
    for (int32_t id : ids)
      if (id < 0 || id >= config_.vocab_size) throw std::runtime_error("token id outside the vocabulary");
    s = std::max<int64_t>(s, static_cast<int64_t>(ids.size()));
  }
  if (b_count == 0) return {};

  // Rows of text b are b * s ... b * s + len(b) - 1; padding rows stay zero
  // and are never read by the attention or the pooling.
  const int64_t rows = b_count * s;
  // Texts of 3 and 5 tokens give s = 5 and ten rows: text 0 uses rows 0 to 2, and text 1 starts at
  // row 5.
  std::vector<float> x(static_cast<size_t>(rows * h), 0.0f);
  std::vector<int64_t> lengths;
  for (const auto& ids : batch) lengths.push_back(static_cast<int64_t>(ids.size()));

  for (int64_t b = 0; b < b_count; ++b) {
    const auto& ids = batch[static_cast<size_t>(b)];
    for (int64_t t = 0; t < static_cast<int64_t>(ids.size()); ++t) {
      float* row = x.data() + (b * s + t) * h;
      const float* w = word_.data + ids[static_cast<size_t>(t)] * h;
      // Positions restart at 0 for each text, whatever its place in the batch.
      const float* pe = position_.data + t * h;
      const float* te = token_type_.data;  // every token has type 0
      for (int64_t i = 0; i < h; ++i) row[i] = w[i] + pe[i] + te[i];
    }
  }
  if (packed_.empty())
    layers_blas(x, lengths, s);
  else
    layers_avx2(x, lengths, s);

  std::vector<std::vector<float>> out;
  out.reserve(static_cast<size_t>(b_count));
  for (int64_t b = 0; b < b_count; ++b) {
    const auto len = static_cast<int64_t>(batch[static_cast<size_t>(b)].size());
    // Averages the text's own rows, not the padded s, summing in double so that long texts lose
    // little precision.
    std::vector<double> sum(static_cast<size_t>(h), 0.0);
    for (int64_t t = 0; t < len; ++t)
      for (int64_t i = 0; i < h; ++i) sum[static_cast<size_t>(i)] += x[static_cast<size_t>((b * s + t) * h + i)];
    double norm = 0;
    for (double& f : sum) {
      f /= static_cast<double>(len);
      norm += f * f;
    }
    // Scales to unit length: a mean of (3, 4) has norm 5 and becomes (0.6, 0.8). The floor lets an
    // all-zero mean come out as zeros instead of dividing by zero.
    norm = std::max(std::sqrt(norm), 1e-12);
    std::vector<float> vec(static_cast<size_t>(h));
    for (int64_t i = 0; i < h; ++i)
      vec[static_cast<size_t>(i)] = static_cast<float>(sum[static_cast<size_t>(i)] / norm);
    out.push_back(std::move(vec));
  }
  return out;
}

// Rewrites x layer by layer with OpenBLAS. Each half of a layer leaves its result in tmp, and the
// normalisation then adds it to x, so x is the only state passed from layer to layer. The steps
// must keep this order, since each reads what the one before wrote.
void BertEncoder::layers_blas(std::vector<float>& x, const std::vector<int64_t>& lengths, int64_t s) const {
  const int64_t h = config_.hidden_size, ff = config_.intermediate_size;
  const int64_t heads = config_.num_heads, d = h / heads;
  const auto b_count = static_cast<int64_t>(lengths.size());
  const int64_t rows = b_count * s;
  // The buffers share x's row numbering, so text b starts at row b * s in all of them and only the
  // row width differs.
  std::vector<float> q(x.size()), k(x.size()), v(x.size()), ctx(x.size()), tmp(x.size()),
      inter(static_cast<size_t>(rows * ff));
  // d is the width of one head; with 64 columns the factor is 0.125.
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  auto len_of = [&](int64_t b) { return lengths[static_cast<size_t>(b)]; };

  // The products are cut into fixed pieces, each one text's rows times at
  // most COLUMN_BLOCK output columns, which the pool's threads share. BLAS
  // kernels may round a row differently depending on where it falls in the
  // matrix; with pieces that do not depend on the batch or the thread count,
  // a text gets the same vector bit for bit whatever it is batched with.
  struct Product {
    // Start of a buffer with b * s + t row numbering and in_width floats per row; in_width must
    // equal the input size of the weight matrix.
    const float* in;
    int64_t in_width;
    const Linear* l;
    float* out;
    int64_t out_width;
    bool gelu;
  };
  // Products that do not depend on one another share one loop.
  auto linear_pieces = [&](std::initializer_list<Product> list) {
    std::vector<Product> products(list);
    std::vector<size_t> first_item;  // per product, its first item number
    size_t items = 0;
    for (const Product& p : products) {
      first_item.push_back(items);
      // One item per text and column chunk. Two texts at width 384 make 2 * 4 = 8 items, so three
      // such products start at items 0, 8 and 16.
      items += static_cast<size_t>(b_count * ((p.out_width + COLUMN_BLOCK - 1) / COLUMN_BLOCK));
    }
    pool_->parallel_for(items, [&](size_t item) {
      // Searches back from the last product to the one that holds this item. In that example item
      // 13 belongs to product 1 as local item 5, which is text 1, chunk 1, columns 96 to 191.
      size_t which = products.size() - 1;
      while (first_item[which] > item) --which;
      const Product& p = products[which];
      const int64_t chunks = (p.out_width + COLUMN_BLOCK - 1) / COLUMN_BLOCK;
      const int64_t local = static_cast<int64_t>(item - first_item[which]);
      const int64_t b = local / chunks, c = local % chunks;
      const int64_t col = c * COLUMN_BLOCK, cols = std::min(COLUMN_BLOCK, p.out_width - col), m = len_of(b);
      float* o = p.out + b * s * p.out_width + col;
      // The bias is laid down first, and the multiplication below, called with a beta of 1, adds
      // onto it.
      for (int64_t r = 0; r < m; ++r) std::copy(p.l->bias.data + col, p.l->bias.data + col + cols, o + r * p.out_width);
      // Output columns are rows of the weight matrix, so col * in_width reaches this piece's
      // share. Pieces of one text write interleaved but separate columns of the same rows, which
      // lets them run at once.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(m), static_cast<blasint>(cols),
                  static_cast<blasint>(p.in_width), 1.0f, p.in + b * s * p.in_width, static_cast<blasint>(p.in_width),
                  p.l->weight.data + col * p.in_width, static_cast<blasint>(p.in_width), 1.0f, o,
                  static_cast<blasint>(p.out_width));
      // Runs over the piece's own columns, after the sums are complete.
      if (p.gelu)
        for (int64_t r = 0; r < m; ++r)
          for (float* f = o + r * p.out_width; f < o + r * p.out_width + cols; ++f)
            *f = 0.5f * *f * (1.0f + std::erf(*f * static_cast<float>(M_SQRT1_2)));
    });
  };
  // x = LayerNorm(x + add) over the texts' own rows, in blocks of rows.
  const int64_t row_blocks = (s + ROW_BLOCK - 1) / ROW_BLOCK;
  auto add_norm_rows = [&](const float* add, const Norm& n) {
    pool_->parallel_for(static_cast<size_t>(b_count * row_blocks), [&](size_t item) {
      const int64_t b = static_cast<int64_t>(item) / row_blocks,
                    first = (static_cast<int64_t>(item) % row_blocks) * ROW_BLOCK;
      const int64_t count = std::min(ROW_BLOCK, len_of(b) - first);
      // Blocks are counted for the longest text, so a shorter one has some that lie wholly in its
      // padding: with s = 40 and 10 tokens, block 1 has a count of 10 - 16 = -6.
      if (count <= 0) return;
      const int64_t offset = (b * s + first) * h;
      add_norm(x.data() + offset, add ? add + offset : nullptr, count, h, n.gamma, n.beta, config_.layer_norm_eps);
    });
  };

  // The embeddings are normalised with nothing to add, hence the null pointer.
  add_norm_rows(nullptr, emb_norm_);
  for (const Layer& layer : layers_) {
    // The three products read x and write separate buffers, so they can share one loop; x does not
    // change until all three are done.
    linear_pieces({{x.data(), h, &layer.query, q.data(), h, false},
                   {x.data(), h, &layer.key, k.data(), h, false},
                   {x.data(), h, &layer.value, v.data(), h, false}});
    // One task per text and head. Since scores are formed from a single text's rows, tokens of
    // other texts and padding cannot influence the result.
    pool_->parallel_for(static_cast<size_t>(b_count * heads), [&](size_t item) {
      const int64_t b = static_cast<int64_t>(item) / heads, hd = static_cast<int64_t>(item) % heads;
      const auto len = static_cast<blasint>(len_of(b));
      // Kept per thread to save allocations. Values left from an earlier task do no harm, as the
      // product below has a beta of 0 and overwrites them.
      thread_local std::vector<float> scores;
      scores.resize(static_cast<size_t>(len) * static_cast<size_t>(len));
      // First column of the head in the text's first row; a row stride of h then steps over the
      // other heads. With 32 columns per head, head 3 starts at column 96.
      const int64_t off = b * s * h + hd * d;
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, len, len, static_cast<blasint>(d), scale, q.data() + off,
                  static_cast<blasint>(h), k.data() + off, static_cast<blasint>(h), 0.0f, scores.data(), len);
      for (blasint r = 0; r < len; ++r) {
        float* sr = scores.data() + static_cast<size_t>(r) * static_cast<size_t>(len);
        // Subtracting the row's largest score makes the largest exponent 0, so exp does not
        // overflow and the sum is at least 1 for finite scores. The quotients are the same as
        // without it.
        float mx = sr[0];
        for (blasint c = 1; c < len; ++c) mx = std::max(mx, sr[c]);
        float sum = 0;
        for (blasint c = 0; c < len; ++c) {
          sr[c] = std::exp(sr[c] - mx);
          sum += sr[c];
        }
        for (blasint c = 0; c < len; ++c) sr[c] /= sum;
      }
      // Mixes the value rows by the softmax weights and writes just this head's d columns, so the
      // heads fill ctx side by side without overlapping.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, len, static_cast<blasint>(d), len, 1.0f, scores.data(),
                  len, v.data() + off, static_cast<blasint>(h), 0.0f, ctx.data() + off, static_cast<blasint>(h));
    });
    linear_pieces({{ctx.data(), h, &layer.attn_out, tmp.data(), h, false}});
    // Has to finish before the next product, which takes the updated x as its input.
    add_norm_rows(tmp.data(), layer.attn_norm);
    linear_pieces({{x.data(), h, &layer.intermediate, inter.data(), ff, true}});
    // tmp can be used again because the attention result it held is already part of x.
    linear_pieces({{inter.data(), ff, &layer.output, tmp.data(), h, false}});
    add_norm_rows(tmp.data(), layer.out_norm);
  }
}

// Runs the same steps as layers_blas on the packed weights, and so needs packed_ filled. Query,
// key and value share one buffer of 3h floats per row, and blocks of rows may span several texts
// except in the attention.
void BertEncoder::layers_avx2(std::vector<float>& x, const std::vector<int64_t>& lengths, int64_t s) const {
  const int64_t h = config_.hidden_size, ff = config_.intermediate_size;
  const int64_t heads = config_.num_heads, d = h / heads;
  const auto b_count = static_cast<int64_t>(lengths.size());
  const auto rows = static_cast<size_t>(b_count * s);
  // Padding rows are never written or read, so the buffers need no zeroing.
  std::unique_ptr<float[]> qkv(new float[rows * static_cast<size_t>(3 * h)]),
      ctx(new float[rows * static_cast<size_t>(h)]), tmp(new float[rows * static_cast<size_t>(h)]),
      inter(new float[rows * static_cast<size_t>(ff)]);

  // The loops below share out blocks of rows among the threads. Every value
  // is computed the same way whatever block it falls in, so the blocks only
  // spread the work: the products and norms take runs of token rows across
  // texts where no padding lies between them, FAST_ROWS at a time; the
  // attention takes each text's queries, whole when there are texts and
  // heads enough to keep the threads busy (the keys and values are then
  // rearranged once per head), else FAST_ROWS at a time.
  struct Rows {
    // Row numbers count through the whole padded batch, not from the start of a text.
    int64_t first, count;
  };
  std::vector<Rows> pieces, text_pieces;
  // Splits [first, end) into blocks, the last one shorter: 150 rows by 64 give 64, 64 and 22. An
  // empty range adds nothing.
  auto cut = [](std::vector<Rows>& into, int64_t first, int64_t end, int64_t block) {
    for (int64_t r = first; r < end; r += block) into.push_back({r, std::min(block, end - r)});
  };
  // With 8 texts, 12 heads and 16 threads, 96 >= 64, so texts stay whole: no text is longer than
  // s, and a block of s rows covers it. A single text would give 12 < 64 and be cut.
  const int64_t queries = b_count * heads >= 4 * static_cast<int64_t>(pool_->threads()) ? s : FAST_ROWS;
  int64_t run_first = 0, run_end = 0;
  for (int64_t b = 0; b < b_count; ++b) {
    const int64_t first = b * s, end = first + lengths[static_cast<size_t>(b)];
    cut(text_pieces, first, end, queries);
    // Padding lies before this text exactly when it does not start where the previous one ended.
    // Lengths 5, 5, 3, 5 with s = 5 give the runs [0, 13) and [15, 20).
    if (first != run_end) {
      cut(pieces, run_first, run_end, FAST_ROWS);
      run_first = first;
    }
    run_end = end;
  }
  // The last run is still open when the loop ends and has to be cut here.
  cut(pieces, run_first, run_end, FAST_ROWS);
  auto linear = [&](const float* in, const avx2::PackedWeights& w, float* out, avx2::Activation act) {
    const int64_t in_width = w.in(), out_width = w.out();
    const int64_t chunks = (out_width + FAST_COLUMNS - 1) / FAST_COLUMNS;
    pool_->parallel_for(pieces.size() * static_cast<size_t>(chunks), [&](size_t item) {
      const Rows& p = pieces[item / static_cast<size_t>(chunks)];
      const int64_t col = static_cast<int64_t>(item % static_cast<size_t>(chunks)) * FAST_COLUMNS;
      // Stops at out_width, since the last chunk may be narrower. Columns start at multiples of
      // FAST_COLUMNS, as the kernel's panel rule demands.
      avx2::linear(in + p.first * in_width, in_width, p.count, w, col, std::min(out_width, col + FAST_COLUMNS),
                   out + p.first * out_width, out_width, act);
    });
  };
  auto add_norm_rows = [&](const float* add, const Norm& n) {
    pool_->parallel_for(pieces.size(), [&](size_t item) {
      const Rows& p = pieces[item];
      avx2::add_norm(x.data() + p.first * h, add ? add + p.first * h : nullptr, p.count, h, n.gamma.data, n.beta.data,
                     config_.layer_norm_eps);
    });
  };
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));

  add_norm_rows(nullptr, emb_norm_);
  for (size_t i = 0; i < layers_.size(); ++i) {
    const Layer& layer = layers_[i];
    const PackedLayer& packed = packed_[i];
    linear(x.data(), packed.qkv, qkv.get(), avx2::Activation::none);
    // Uses text_pieces and not pieces, because a block of queries must not span two texts: its
    // keys and values come from one.
    pool_->parallel_for(text_pieces.size() * static_cast<size_t>(heads), [&](size_t item) {
      const Rows& p = text_pieces[item / static_cast<size_t>(heads)];
      const int64_t hd = static_cast<int64_t>(item % static_cast<size_t>(heads));
      // Dividing by s recovers the text, as a piece lies within one text's s rows.
      const int64_t b = p.first / s, text = b * s;
      const float* q = qkv.get() + text * 3 * h + hd * d;
      // Key and value sit h and 2h floats after the query. The first query is counted from the
      // text's start, and ctx is passed at the text's first row because attention() adds that
      // offset itself.
      avx2::attention(q, q + h, q + 2 * h, 3 * h, lengths[static_cast<size_t>(b)], d, p.first - text, p.count, scale,
                      ctx.get() + text * h + hd * d, h);
    });
    linear(ctx.get(), packed.attn_out, tmp.get(), avx2::Activation::none);
    add_norm_rows(tmp.get(), layer.attn_norm);
    // Reads x after the attention result was added and normalised, so it cannot move ahead of the
    // step above.
    linear(x.data(), packed.intermediate, inter.get(), avx2::Activation::gelu);
    linear(inter.get(), packed.output, tmp.get(), avx2::Activation::none);
    add_norm_rows(tmp.get(), layer.out_norm);
  }
}

}  // namespace halvore::embedding

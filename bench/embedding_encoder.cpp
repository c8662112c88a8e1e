// Speed of the local embedding engine at the real model's shape (6 layers,
// 384 wide, 12 heads, 1,536 feed-forward, 30,522 tokens) with random weights:
// one 128-token text on one thread, and 32 texts of 32 tokens on all cores.
//
// Usage: embedding_encoder [MODEL_DIR]
// Without MODEL_DIR the model is written to a temporary folder first; with
// it, an existing folder (config.json, vocab.txt, model.safetensors) is used,
// e.g. one written by an earlier run (the folder is then kept).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "embedding/local_model.hpp"

namespace fs = std::filesystem;
using halvore::embedding::LocalModel;

namespace {

// These sizes are repeated as plain numbers in the config.json text below, so a change here has to
// be made there too.
constexpr int HIDDEN = 384, LAYERS = 6, FF = 1536, VOCAB = 30522, POSITIONS = 512;

// Writes the configuration, the vocabulary and the weights. The list of tensors is walked twice,
// first for the header's offsets and then for the data, so both walks must keep the same order.
void write_model(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "config.json") << R"({"hidden_act": "gelu", "hidden_size": 384, "intermediate_size": 1536,
    "layer_norm_eps": 1e-12, "max_position_embeddings": 512, "num_attention_heads": 12, "num_hidden_layers": 6,
    "type_vocab_size": 2, "vocab_size": 30522})";
  {
    // A token's id is its line number counted from 0, so word w331 has id 331. The inner block
    // closes the file before the weights are written.
    std::ofstream vocab(dir / "vocab.txt");
    for (int i = 0; i < VOCAB; ++i) {
      if (i == 0)
        vocab << "[PAD]\n";
      else if (i == 100)
        vocab << "[UNK]\n";
      else if (i == 101)
        vocab << "[CLS]\n";
      else if (i == 102)
        vocab << "[SEP]\n";
      else
        vocab << "w" << i << "\n";
    }
  }
  std::vector<std::pair<std::string, std::vector<long>>> tensors = {
      {"embeddings.word_embeddings.weight", {VOCAB, HIDDEN}},
      {"embeddings.position_embeddings.weight", {POSITIONS, HIDDEN}},
      {"embeddings.token_type_embeddings.weight", {2, HIDDEN}},
      {"embeddings.LayerNorm.weight", {HIDDEN}},
      {"embeddings.LayerNorm.bias", {HIDDEN}}};
  for (int l = 0; l < LAYERS; ++l) {
    std::string p = "encoder.layer." + std::to_string(l) + ".";
    for (const char* n :
         {"attention.self.query", "attention.self.key", "attention.self.value", "attention.output.dense"}) {
      tensors.push_back({p + n + ".weight", {HIDDEN, HIDDEN}});
      tensors.push_back({p + n + ".bias", {HIDDEN}});
    }
    // Shapes are given as outputs by inputs: this layer widens 384 to 1,536, and the dense layer
    // after it narrows back.
    tensors.push_back({p + "intermediate.dense.weight", {FF, HIDDEN}});
    tensors.push_back({p + "intermediate.dense.bias", {FF}});
    tensors.push_back({p + "output.dense.weight", {HIDDEN, FF}});
    tensors.push_back({p + "output.dense.bias", {HIDDEN}});
    for (const char* n : {"attention.output.LayerNorm", "output.LayerNorm"}) {
      tensors.push_back({p + n + ".weight", {HIDDEN}});
      tensors.push_back({p + n + ".bias", {HIDDEN}});
    }
  }
  // A safetensors file is an 8-byte header length, a JSON header and the raw data. Offsets count
  // from the start of the data: the word embeddings take 30522 x 384 x 4 = 46,881,792 bytes, so
  // the position embeddings begin at 46881792 and end at 47668224.
  std::string header = "{";
  size_t offset = 0;
  for (const auto& [name, shape] : tensors) {
    size_t count = 1;
    std::string dims;
    for (long d : shape) {
      count *= static_cast<size_t>(d);
      dims += (dims.empty() ? "" : ",") + std::to_string(d);
    }
    header += (header.size() > 1 ? "," : "") + std::string("\"") + name + "\":{\"dtype\":\"F32\",\"shape\":[" + dims +
              "],\"data_offsets\":[" + std::to_string(offset) + "," + std::to_string(offset + count * 4) + "]}";
    offset += count * 4;
  }
  // Spaces after the brace are still valid JSON; they bring the header to a multiple of 8, so the
  // data starts aligned.
  header += "}";
  while (header.size() % 8) header += ' ';
  std::ofstream out(dir / "model.safetensors", std::ios::binary);
  // The format wants this length in little-endian order, which the raw write yields on a
  // little-endian machine.
  uint64_t len = header.size();
  out.write(reinterpret_cast<const char*>(&len), 8);
  out << header;
  // The fixed seed gives the same weights on every run with the same standard library.
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  for (const auto& [name, shape] : tensors) {
    size_t count = 1;
    for (long d : shape) count *= static_cast<size_t>(d);
    // LayerNorm weights are factors, so they are drawn around 1; around 0 they would almost wipe
    // out the signal. The biases do not match this name and stay around 0.
    bool gamma = name.find("LayerNorm.weight") != std::string::npos;
    std::vector<float> data(count);
    for (float& f : data) f = gamma ? 1.0f + normal(rng) : normal(rng);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(count * 4));
  }
}

// A text of `words` vocabulary words: words + 2 tokens.
std::string text_of(int words, int seed) {
  // Word numbers lie between 200 and 30199, above the special tokens and below the vocabulary's
  // end, so no word is unknown. With seed 1 the text begins "w331 w348".
  std::string t;
  for (int i = 0; i < words; ++i) t += "w" + std::to_string(200 + (seed * 131 + i * 17) % 30000) + " ";
  return t;
}

// The process's proportional set size in MB (its share of every page it
// has in memory, mapped file pages included).
double pss_mb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  // Stays -1 if the entry is not found, which prints as about zero with a minus sign. The key is
  // compared whole, so related entries such as Pss_Anon do not match.
  long kb = -1;
  while (in >> key)
    if (key == "Pss:") {
      in >> kb;
      break;
    }
  return static_cast<double>(kb) / 1024.0;
}

double median_ms(const LocalModel& model, const std::vector<std::string>& texts, int runs) {
  model.embed(texts);  // warm-up
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    model.embed(texts);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With an even number of runs this is the upper of the two middle times: the 11th of 20. At
  // least one run is needed.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("halvore-bench-model-" + std::to_string(getpid()));
  bool made = false;
  // A named folder without weights is filled too, but `made` stays false for it, so only the
  // temporary folder is removed at the end.
  if (!fs::exists(dir / "model.safetensors")) {
    write_model(dir);
    made = argc <= 1;
  }
  {
    auto load_start = std::chrono::steady_clock::now();
    LocalModel single(dir, 1);
    double load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count();
    std::printf("load: %.1f ms\n", load_ms);
    // Pages of weights count once they have been read: after one text.
    single.embed({text_of(126, 2)});
    std::printf("PSS with one model loaded, after one text: %.1f MB\n", pss_mb());
    // The second model is loaded only after the memory figure has been taken, which therefore
    // covers one model.
    LocalModel all(dir, 0);

    std::vector<std::string> one{text_of(126, 1)};
    std::vector<std::string> batch;
    for (int i = 0; i < 32; ++i) batch.push_back(text_of(30, i));
    // The words must come out as 126 + 2 = 128 and 30 + 2 = 32 tokens for the labels below to
    // hold. A mismatch is reported, but the run goes on.
    if (single.tokenizer().encode(one[0], 512).size() != 128 || single.tokenizer().encode(batch[0], 512).size() != 32)
      std::fprintf(stderr, "unexpected token counts\n");

    unsigned cores = std::thread::hardware_concurrency();
    std::printf("1 text x 128 tokens, 1 thread:    median %.2f ms\n", median_ms(single, one, 20));
    std::printf("1 text x 128 tokens, %u threads:   median %.2f ms\n", cores, median_ms(all, one, 20));
    std::printf("32 texts x 32 tokens, %u threads:  median %.2f ms\n", cores, median_ms(all, batch, 20));
    std::printf("32 texts x 32 tokens, 1 thread:   median %.2f ms\n", median_ms(single, batch, 5));
    // Compares the floats exactly, without a tolerance: the batch on one thread against all cores,
    // and text 3 on its own against the same text within the batch.
    bool same = single.embed(batch) == all.embed(batch) && all.embed({batch[3]})[0] == all.embed(batch)[3];
    std::printf("vectors identical across thread counts and batches: %s\n", same ? "yes" : "NO");
    auto v = single.embed(one)[0];
    std::printf("first components of the 128-token text: %.7f %.7f %.7f %.7f\n", v[0], v[1], v[2], v[3]);
  }
  // Both models ended with the block above, so they no longer use the files when the folder goes.
  if (made) fs::remove_all(dir);
  return 0;
}

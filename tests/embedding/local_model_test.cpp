/*
 * Checks the whole path from text to vector, tokenizer and encoder together, against the reference
 * ids and vectors of the tiny model. Agreement with the reference is measured with a tolerance,
 * while results that differ only in batching or thread count must be equal bit for bit. The last
 * test damages a copy of the model files step by step and expects the constructor to refuse it.
 */
#include "embedding/local_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "embedding/tiny_model.hpp"
#include "support/temp_dir.hpp"

namespace halvore::embedding {
namespace {

using testing::tiny_model;

// ASSERT_EQ returns from this helper only, which is enough to keep the loop from reading past the
// shorter vector; the calling test goes on.
void expect_near(const std::vector<float>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " component " << i;
}

TEST(LocalModel, MatchesReferenceVectorsAndTokens) {
  const auto& ref = tiny_model();
  LocalModel model(ref.dir);
  EXPECT_EQ(model.dimensions(), 32u);
  for (size_t i = 0; i < ref.texts.size(); ++i)
    EXPECT_EQ(model.tokenizer().encode(ref.texts[i], 64), ref.ids[i]) << ref.texts[i];

  // All texts at once (different lengths, padded) and each on its own.
  auto together = model.embed(ref.texts);
  ASSERT_EQ(together.size(), ref.texts.size());
  for (size_t i = 0; i < ref.texts.size(); ++i) {
    expect_near(together[i], ref.vectors[i], ref.texts[i]);
    auto alone = model.embed({ref.texts[i]});
    expect_near(alone[0], ref.vectors[i], ref.texts[i] + " alone");
    // Exact equality on purpose: the padding added for longer neighbours must not leak into a
    // vector, not even in its last bit.
    EXPECT_EQ(alone[0], together[i]) << "batched and alone differ: " << ref.texts[i];
    double norm = 0;
    for (float f : alone[0]) norm += double(f) * f;
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);
  }
}

TEST(BertEncoder, EachKernelMatchesTheReferenceWhateverTheBatchAndThreads) {
  const auto& ref = tiny_model();
  const auto config = BertConfig::from_file(ref.dir / "config.json");
  for (EncoderKernels kernels : {EncoderKernels::best, EncoderKernels::portable}) {
    const std::string name = kernels == EncoderKernels::best ? "best" : "portable";
    // Declared inside the kernel loop, so results are compared between one and three threads of
    // the same kernels. Different kernels may round differently and are held to the reference
    // tolerance instead.
    std::vector<std::vector<float>> first;
    for (unsigned threads : {1u, 3u}) {
      const std::string what = name + " kernels, " + std::to_string(threads) + " threads";
      BertEncoder encoder(config, ref.dir / "model.safetensors", threads, kernels);
      // Asking for the best kernels on a processor without AVX2 is valid and must report false.
      EXPECT_EQ(encoder.uses_avx2(), kernels == EncoderKernels::best && avx2::supported()) << what;
      auto together = encoder.embed(ref.ids);
      ASSERT_EQ(together.size(), ref.ids.size());
      for (size_t i = 0; i < ref.ids.size(); ++i) {
        expect_near(together[i], ref.vectors[i], what + ": " + ref.texts[i]);
        EXPECT_EQ(encoder.embed({ref.ids[i]})[0], together[i])
            << what << ": batched and alone differ, " << ref.texts[i];
      }
      if (first.empty())
        first = together;
      else
        EXPECT_EQ(together, first) << what << ": differs from one thread";
    }
  }
}

TEST(LocalModel, LongTextIsCutToThePositionTable) {
  const auto& ref = tiny_model();
  LocalModel model(ref.dir);
  // Guards the premise of the test: the last reference text already fills the 64 positions. The
  // words appended below are therefore cut off and the vector must stay the same.
  EXPECT_EQ(ref.ids.back().size(), 64u);
  EXPECT_EQ(model.tokenizer().encode(ref.texts.back(), 64).size(), 64u);
  expect_near(model.embed({ref.texts.back() + " more words"})[0], ref.vectors.back(), "truncated");
}

TEST(LocalModel, ManyTextsKeepTheirOrderAcrossGroups) {
  const auto& ref = tiny_model();
  LocalModel model(ref.dir);
  std::vector<std::string> texts;
  std::vector<size_t> which;
  // Three texts more than five full sub-batches leave a partly filled one at the end. The vector
  // which remembers the text used at each position, so a result returned in the wrong place is
  // compared with another text's reference.
  for (size_t i = 0; i < 5 * SUB_BATCH + 3; ++i) {
    which.push_back((i * 7) % ref.texts.size());
    texts.push_back(ref.texts[which.back()]);
  }
  auto out = model.embed(texts);
  ASSERT_EQ(out.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) expect_near(out[i], ref.vectors[which[i]], "text " + std::to_string(i));
  EXPECT_TRUE(model.embed({}).empty());
}

TEST(LocalModel, RefusesBrokenFiles) {
  const auto& ref = tiny_model();
  halvore::testing::TempDir dir;
  for (const char* f : {"config.json", "vocab.txt", "model.safetensors"})
    std::filesystem::copy_file(ref.dir / f, dir.path() / f);
  // Only std::runtime_error counts as a refusal; another exception type escapes and fails the
  // test. The steps below share one directory, so their order matters: the weights are restored
  // before the config is damaged.
  auto expect_refused = [&](const std::string& what) {
    try {
      LocalModel model(dir.path());
      ADD_FAILURE() << what << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(std::string(e.what()).empty()) << what;
    }
  };

  // Truncated weights.
  std::filesystem::resize_file(dir.path() / "model.safetensors", 4000);
  expect_refused("truncated safetensors");
  // A header length beyond the file.
  {
    std::ofstream f(dir.path() / "model.safetensors", std::ios::binary | std::ios::trunc);
    // The first eight bytes are the little-endian header length, here 0xffffffff, about 4.3
    // billion, with just two bytes after it. The explicit count of 10 is needed because the text
    // contains zero bytes.
    f.write("\xff\xff\xff\xff\x00\x00\x00\x00{}", 10);
  }
  expect_refused("header past the end");
  std::filesystem::copy_file(ref.dir / "model.safetensors", dir.path() / "model.safetensors",
                             std::filesystem::copy_options::overwrite_existing);
  // A config whose width does not match the tensors.
  std::ofstream(dir.path() / "config.json", std::ios::trunc)
      << R"({"vocab_size": 25, "hidden_size": 64, "num_hidden_layers": 2, "num_attention_heads": 4,
            "intermediate_size": 64, "max_position_embeddings": 64, "type_vocab_size": 2})";
  // The config announces a width of 64 while the stored tensors have 32.
  expect_refused("wrong hidden size");
  std::ofstream(dir.path() / "config.json", std::ios::trunc) << "not json";
  expect_refused("config not json");
}

}  // namespace
}  // namespace halvore::embedding

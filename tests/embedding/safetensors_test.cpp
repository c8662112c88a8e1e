#include "embedding/safetensors.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace halvore::embedding {
namespace {

// A tensor whose data is handed back to the system keeps its values: read
// again, its pages come back from the file. A tensor that had to be copied
// (data not 4-byte aligned in the file) is left alone.
TEST(SafetensorsFile, ReleasedTensorsReadTheSameAfterwards) {
  halvore::testing::TempDir dir;
  const int64_t big = 3 * 4096 + 5, small = 7;  // spans whole pages; lies within one
  for (size_t pad : {0u, 2u}) {
    std::string header = R"({"big":{"dtype":"F32","shape":[)" + std::to_string(big) + R"(],"data_offsets":[0,)" +
                         std::to_string(big * 4) + R"(]},"small":{"dtype":"F32","shape":[)" + std::to_string(small) +
                         R"(],"data_offsets":[)" + std::to_string(big * 4) + "," + std::to_string((big + small) * 4) +
                         "]}}";
    while ((header.size() + 8) % 8 != pad) header += ' ';
    std::vector<float> values(static_cast<size_t>(big + small));
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f - 3.0f;
    const auto path = dir.path() / ("pad" + std::to_string(pad) + ".safetensors");
    {
      std::ofstream out(path, std::ios::binary);
      const uint64_t len = header.size();
      out.write(reinterpret_cast<const char*>(&len), 8);
      out << header;
      out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    }
    SafetensorsFile file(path);
    const TensorView views[] = {file.f32("big", {big}), file.f32("small", {small})};
    for (const TensorView& v : views) file.release(v);
    EXPECT_EQ(std::memcmp(views[0].data, values.data(), static_cast<size_t>(big) * 4), 0) << "pad " << pad;
    EXPECT_EQ(std::memcmp(views[1].data, values.data() + big, static_cast<size_t>(small) * 4), 0) << "pad " << pad;
  }
}

}  // namespace
}  // namespace halvore::embedding

// Read-only view of a safetensors file: an 8-byte little-endian header
// length, a JSON header naming each tensor's type, shape and byte range, then
// the data. The file is mapped, so tensors are read in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace halvore::embedding {

struct TensorView {
  std::vector<int64_t> shape;
  const float* data = nullptr;
  size_t count = 0;  // number of floats
};

class SafetensorsFile {
 public:
  // Maps the file and checks its header; throws std::runtime_error for a
  // file that cannot be read or is malformed (a range outside the data, a
  // size that does not match the shape).
  explicit SafetensorsFile(const std::filesystem::path& path);
  ~SafetensorsFile();
  SafetensorsFile(const SafetensorsFile&) = delete;
  SafetensorsFile& operator=(const SafetensorsFile&) = delete;

  bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
  // An F32 tensor of exactly this shape; throws std::runtime_error otherwise.
  TensorView f32(const std::string& name, const std::vector<int64_t>& shape) const;
  // Lets the system drop the whole pages of the mapping that hold only this
  // tensor's data, for a tensor no longer read; reading it again later
  // brings them back from the file.
  void release(const TensorView& tensor) const;

 private:
  struct Entry {
    std::string dtype;
    std::vector<int64_t> shape;
    size_t begin = 0, end = 0;  // within the data
  };
  std::map<std::string, Entry> tensors_;
  void* map_ = nullptr;
  size_t map_size_ = 0;
  const unsigned char* data_ = nullptr;
  // Tensors whose data is not 4-byte aligned in the file are copied here.
  mutable std::map<std::string, std::vector<float>> copies_;
};

}  // namespace halvore::embedding

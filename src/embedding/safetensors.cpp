/*
 * Maps a tensor file once, turns its header into a table of checked byte ranges, then hands out
 * float pointers by name. The constructor does all the parsing, so a later lookup only compares
 * type, shape and size with the table. The pointers lead into the mapping or into a copy the
 * object owns, so they must not outlive it. Giving pages back leaves both the table and the
 * pointers valid.
 */
#include "embedding/safetensors.hpp"

#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace halvore::embedding {

namespace {

std::string shape_text(const std::vector<int64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 8) {
    ::close(fd);
    throw std::runtime_error(path.filename().string() + " is not a safetensors file");
  }
  map_size_ = static_cast<size_t>(st.st_size);
  // A mapping outlives its descriptor, so the descriptor can be closed right away, whether or not
  // the call succeeded.
  map_ = ::mmap(nullptr, map_size_, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    throw std::runtime_error("cannot map " + path.string() + ": " + std::strerror(errno));
  }
  // The destructor does not run when a constructor throws, so each handler below has to unmap the
  // file itself.
  try {
    const auto* bytes = static_cast<const unsigned char*>(map_);
    uint64_t header_len = 0;
    // Starts from the last byte, which gives the same value on any host byte order: hex 10 01
    // followed by six zero bytes becomes 0x110, or 272.
    for (int i = 7; i >= 0; --i) header_len = (header_len << 8) | bytes[i];
    // The size is known to be at least 8, so this subtraction cannot wrap, whereas adding 8 to a
    // huge header_len could.
    if (header_len > map_size_ - 8) throw std::runtime_error("header runs past the end of the file");
    data_ = bytes + 8 + header_len;
    size_t data_size = map_size_ - 8 - static_cast<size_t>(header_len);
    auto header = nlohmann::json::parse(reinterpret_cast<const char*>(bytes + 8),
                                        reinterpret_cast<const char*>(bytes + 8 + header_len));
    if (!header.is_object()) throw std::runtime_error("header is not an object");
    for (const auto& [name, info] : header.items()) {
      if (name == "__metadata__") continue;
      Entry e;
      e.dtype = info.at("dtype").get<std::string>();
      e.shape = info.at("shape").get<std::vector<int64_t>>();
      auto offsets = info.at("data_offsets").get<std::vector<uint64_t>>();
      // Offsets count from the end of the header; equal ones pass as an empty range.
      if (offsets.size() != 2 || offsets[0] > offsets[1] || offsets[1] > data_size)
        throw std::runtime_error("tensor " + name + " lies outside the data");
      e.begin = static_cast<size_t>(offsets[0]);
      e.end = static_cast<size_t>(offsets[1]);
      tensors_.emplace(name, std::move(e));
    }
  } catch (const nlohmann::json::exception& e) {
    ::munmap(map_, map_size_);
    throw std::runtime_error(path.filename().string() + " has a malformed header: " + e.what());
  } catch (const std::exception& e) {
    ::munmap(map_, map_size_);
    throw std::runtime_error(path.filename().string() + ": " + e.what());
  }
}

SafetensorsFile::~SafetensorsFile() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
}

TensorView SafetensorsFile::f32(const std::string& name, const std::vector<int64_t>& shape) const {
  auto it = tensors_.find(name);
  if (it == tensors_.end()) throw std::runtime_error("missing tensor " + name);
  const Entry& e = it->second;
  if (e.dtype != "F32") throw std::runtime_error("tensor " + name + " is " + e.dtype + ", not F32");
  if (e.shape != shape)
    throw std::runtime_error("tensor " + name + " has shape " + shape_text(e.shape) + ", expected " +
                             shape_text(shape));
  // An empty shape leaves the count at 1, so a scalar must occupy 4 bytes.
  size_t count = 1;
  for (int64_t d : shape) count *= static_cast<size_t>(d);
  if (e.end - e.begin != count * sizeof(float))
    throw std::runtime_error("tensor " + name + " has the wrong number of bytes");
  TensorView v;
  v.shape = shape;
  v.count = count;
  const unsigned char* p = data_ + e.begin;
  if (reinterpret_cast<uintptr_t>(p) % alignof(float) == 0) {
    v.data = reinterpret_cast<const float*>(p);
  } else {
    // Map nodes do not move, and a repeated request has the same count, so views handed out
    // earlier keep valid pointers.
    auto& copy = copies_[name];
    copy.resize(count);
    std::memcpy(copy.data(), p, count * sizeof(float));
    v.data = copy.data();
  }
  return v;
}

void SafetensorsFile::release(const TensorView& tensor) const {
  const auto begin = reinterpret_cast<uintptr_t>(tensor.data);
  const auto end = begin + tensor.count * sizeof(float);
  const auto map_begin = reinterpret_cast<uintptr_t>(map_);
  if (map_ == nullptr || begin < map_begin || end > map_begin + map_size_) return;  // a copy, not the mapping
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds inwards, so pages shared with neighbouring tensors stay. With 4096-byte pages, a range
  // from 5000 to 13000 gives 8192 to 12288, one page; a tensor that covers no whole page gives
  // nothing to drop.
  const uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace halvore::embedding

// The front end's files, compiled into the program compressed (all but the
// page and the files it names itself, which every window's first load reads
// and which are stored as they are). Lookup by URL path with the page as the
// fallback for every route.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvore::shell {

struct AssetEntry {
  const char* path;        // URL path starting with "/"
  uint64_t offset;         // into the blob
  uint64_t stored_size;    // zlib stream size
  uint64_t original_size;  // size after inflating
  bool plain = false;      // stored as it is, not as a zlib stream
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob);

  // First match wins: the path, path + ".html", path + "/index.html",
  // "/index.html". nullptr when none exists.
  const AssetEntry* lookup(std::string_view path) const;

  // The file's bytes, inflated. Empty optional when the stored stream is bad.
  std::optional<std::string> read(const AssetEntry& entry) const;

  // The bytes of a file stored as it is, where they lie in the table's blob
  // (which lives as long as the program); empty for a compressed one.
  std::optional<std::string_view> in_place(const AssetEntry& entry) const;

  size_t size() const { return index_.size(); }

 private:
  std::unordered_map<std::string_view, const AssetEntry*> index_;
  const unsigned char* blob_;
};

// Content type from the file name; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// The table compiled into the program (defined by the generated asset index).
const AssetTable& builtin_assets();

}  // namespace halvore::shell

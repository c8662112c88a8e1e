/*
 * Finds a front end file by URL path and supplies its bytes and content type. lookup resolves a
 * path to an entry through the index; in_place then gives a view of plain bytes, while read makes
 * a copy, inflating where needed. The table owns neither the entries nor the blob, so both must
 * outlive it and the views it returns.
 */
#include "shell/assets.hpp"

#include <zlib.h>

namespace halvore::shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob) : blob_(blob) {
  // Of two entries with the same path the first stays, since emplace leaves an existing key alone.
  for (const auto& e : entries) index_.emplace(e.path, &e);
}

const AssetEntry* AssetTable::lookup(std::string_view path) const {
  auto find = [this](const std::string& p) -> const AssetEntry* {
    auto it = index_.find(p);
    return it == index_.end() ? nullptr : it->second;
  };
  const std::string p = path.empty() ? std::string("/") : std::string(path);
  // "/docs" tries "/docs", "/docs.html" and "/docs/index.html"; for "/docs/" the last form keeps
  // its single slash.
  for (const std::string& candidate : {p, p + ".html", (p.ends_with('/') ? p : p + "/") + "index.html"}) {
    if (const auto* e = find(candidate)) return e;
  }
  return find("/index.html");
}

std::optional<std::string> AssetTable::read(const AssetEntry& entry) const {
  if (auto bytes = in_place(entry)) return std::string(*bytes);
  std::string out(entry.original_size, '\0');
  uLongf out_len = static_cast<uLongf>(entry.original_size);
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, blob_ + entry.offset,
                      static_cast<uLong>(entry.stored_size));
  // A stream that inflates past original_size already fails in uncompress; the length check
  // catches one that ends short.
  if (rc != Z_OK || out_len != entry.original_size) return std::nullopt;
  return out;
}

std::optional<std::string_view> AssetTable::in_place(const AssetEntry& entry) const {
  if (!entry.plain) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(blob_ + entry.offset), entry.original_size);
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".map", "application/json"},  {".onnx", "application/octet-stream"},
  };
  for (const auto& t : TYPES) {
    // The ending is compared with its dot and its case, so "app.js.map" is JSON and "A.PNG" gets
    // the default.
    if (path.size() >= t.ext.size() && path.substr(path.size() - t.ext.size()) == t.ext) return t.mime;
  }
  return "application/octet-stream";
}

}  // namespace halvore::shell

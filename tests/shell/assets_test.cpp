/*
 * Builds small asset tables in memory and checks how request paths are resolved and how the bytes
 * come back. Packed lays the files end to end in one blob and records where each lies; an
 * AssetTable over those entries then does the lookup, and read or in_place fetches the content.
 * The table is given a span of entries and a bare pointer, so each Packed has to outlive the table
 * made from it.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace halvore::shell {
namespace {

// A tiny packed table built the way the build tool packs the front end.
struct Packed {
  // Owns the characters that the entries' path pointers refer to, so it must not change once those
  // pointers are set.
  std::vector<std::string> paths;
  std::vector<AssetEntry> entries;
  std::string blob;

  // Files named in `plain` are stored as they are, like the page's own files.
  explicit Packed(const std::vector<std::pair<std::string, std::string>>& files,
                  const std::vector<std::string>& plain = {}) {
    paths.reserve(files.size());
    for (const auto& [path, data] : files) {
      paths.push_back(path);
      if (std::find(plain.begin(), plain.end(), path) != plain.end()) {
        // Stored as is, so both sizes are the same; the path stays null until the names have all
        // been collected.
        entries.push_back({nullptr, blob.size(), data.size(), data.size(), true});
        blob += data;
        continue;
      }
      // compressBound gives the worst-case size; compress2 then overwrites len with the size
      // really used, and the buffer is cut to that before it joins the blob.
      uLongf len = compressBound(data.size());
      std::string out(len, '\0');
      compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                9);
      out.resize(len);
      entries.push_back({nullptr, blob.size(), out.size(), data.size()});
      blob += out;
    }
    // Pointers are taken only now, when paths no longer grows: a reallocation would move the
    // strings and leave earlier pointers dangling.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].path = paths[i].c_str();
  }
};

TEST(Assets, LookupFallsBackToThePage) {
  Packed packed({{"/index.html", "<!doctype html>"},
                 {"/assets/index-abc.js", "console.log(1)"},
                 {"/about.html", "about"},
                 {"/docs/index.html", "docs"}});
  AssetTable table(packed.entries, reinterpret_cast<const unsigned char*>(packed.blob.data()));
  struct Case {
    std::string request, served;
  };
  // An exact path wins; "/about" finds "/about.html" and "/docs" finds "/docs/index.html". What
  // matches nothing, even a missing script, gets the page.
  for (const Case& c : std::vector<Case>{{"/index.html", "/index.html"},
                                         {"/", "/index.html"},
                                         {"/dashboard", "/index.html"},
                                         {"/dashboard/chats/conv_1_x", "/index.html"},
                                         {"/assets/index-abc.js", "/assets/index-abc.js"},
                                         {"/assets/missing-123.js", "/index.html"},
                                         {"/about", "/about.html"},
                                         {"/docs", "/docs/index.html"},
                                         {"", "/index.html"}}) {
    const AssetEntry* e = table.lookup(c.request);
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_EQ(std::string(e->path), c.served) << c.request;
  }
  EXPECT_EQ(*table.read(*table.lookup("/assets/index-abc.js")), "console.log(1)");

  // Without an index.html there is nothing to fall back to, so the lookup yields null.
  Packed no_page(std::vector<std::pair<std::string, std::string>>{{"/a.js", "x"}});
  AssetTable bare(no_page.entries, reinterpret_cast<const unsigned char*>(no_page.blob.data()));
  EXPECT_EQ(bare.lookup("/dashboard"), nullptr);
}

TEST(Assets, FilesStoredAsTheyAreAreReadInPlace) {
  Packed packed({{"/index.html", "<!doctype html>"}, {"/assets/index-abc.js", "console.log(1)"}, {"/a.js", "a"}},
                {"/index.html", "/assets/index-abc.js"});
  AssetTable table(packed.entries, reinterpret_cast<const unsigned char*>(packed.blob.data()));
  struct Case {
    std::string path, bytes;
    bool in_place;
  };
  for (const Case& c : std::vector<Case>{{"/index.html", "<!doctype html>", true},
                                         {"/assets/index-abc.js", "console.log(1)", true},
                                         {"/a.js", "a", false}}) {
    const AssetEntry& e = *table.lookup(c.path);
    EXPECT_EQ(*table.read(e), c.bytes) << c.path;
    // Only an entry stored as is can be viewed in place; "/a.js" was compressed, so it has no view
    // although read still returns its bytes.
    auto view = table.in_place(e);
    ASSERT_EQ(view.has_value(), c.in_place) << c.path;
    if (view) {
      EXPECT_EQ(*view, c.bytes);
      // The bytes lie in the blob itself: nothing is copied.
      EXPECT_EQ(view->data(), packed.blob.data() + e.offset) << c.path;
    }
  }
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/x.wasm"), "application/wasm");
  EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
}

TEST(Assets, CorruptStreamIsNotServed) {
  std::string junk = "not zlib at all";
  // Without the stored-as-is flag the 15 bytes are taken for a zlib stream. Their first byte, 'n',
  // is no valid zlib header, so read yields nothing.
  AssetEntry e{"/x", 0, junk.size(), 10};
  AssetTable table(std::span<const AssetEntry>(&e, 1), reinterpret_cast<const unsigned char*>(junk.data()));
  EXPECT_FALSE(table.read(e).has_value());
}

}  // namespace
}  // namespace halvore::shell

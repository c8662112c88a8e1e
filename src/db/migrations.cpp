/*
 * Turns the embedded SQL files into one ordered migration list, built on the first call and shared
 * by reference afterwards.
 */
#include "db/migrations.hpp"

#include <algorithm>
#include <charconv>

#include "db/migration_files.hpp"

namespace halvore::db::main {

namespace {

std::vector<Migration> from_files() {
  std::vector<Migration> out;
  for (const MigrationFile& f : migration_files()) {
    std::string_view name = f.name;
    if (name.ends_with(".sql")) name.remove_suffix(4);
    size_t underscore = name.find('_');
    int64_t version = 0;
    if (underscore == std::string_view::npos) continue;
    // The number must fill everything before the underscore: "0001_create_x.sql" gives version 1
    // and description "create_x", while "1a_x.sql" is left out without an error.
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + underscore, version);
    if (ec != std::errc() || ptr != name.data() + underscore) continue;
    out.push_back(Migration{version, std::string(name.substr(underscore + 1)), std::string(f.text)});
  }
  std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return out;
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = from_files();
  return list;
}

}  // namespace halvore::db::main

// The schema of the application database `halvore.db` as an ordered list of
// up-migrations. A released migration never changes: the SQL facility refuses
// a database whose applied migrations no longer match their texts, so every
// schema change is a new version appended at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvore::db {

struct Migration {
  int64_t version = 0;
  std::string description;
  std::string sql;  // one or more statements, applied as one unit
};

}  // namespace halvore::db

namespace halvore::db::main {

inline constexpr std::string_view DB_URL = "sqlite:halvore.db";

// The migrations of src/db/migrations/, in version order. A file is named
// "NNNN_description.sql": the number is the version.
const std::vector<Migration>& migrations();

}  // namespace halvore::db::main

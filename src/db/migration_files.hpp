// The texts of src/db/migrations/*.sql, compiled in by the build
// (cmake/EmbedMigrations.cmake), sorted by file name.
#pragma once

#include <string_view>
#include <vector>

namespace halvore::db {

struct MigrationFile {
  std::string_view name;  // "0001_create_system_prompts_table.sql"
  std::string_view text;
};

const std::vector<MigrationFile>& migration_files();

}  // namespace halvore::db

// Brings a database up to the newest version of a migration list.
//
// Applied versions are recorded in the table `halvore_migrations` (version,
// description, SHA-256 of the SQL text, time of application). Opening checks
// every recorded version against the list: a version the list does not know,
// or one whose text changed since it was applied, makes opening fail. Then
// each missing version is applied in ascending order, its statements and its
// record in one transaction; the first failure stops there.
//
// Only databases made by this program are opened: a database that already
// holds tables but has no `halvore_migrations` table is refused, rather than
// guessing which of our migrations its tables correspond to.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/sqlite.hpp"

namespace halvore::db {

inline constexpr const char* MIGRATIONS_TABLE = "halvore_migrations";

class MigrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Lower-case hex SHA-256 of a migration's SQL text.
std::string migration_checksum(const std::string& sql);

// Throws MigrationError with a text naming the version and the cause.
void migrate(Connection& conn, const std::vector<Migration>& migrations);

}  // namespace halvore::db

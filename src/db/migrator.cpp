/*
 * Brings a database up to a given migration list in two phases. A first transaction finds or
 * creates the record table and reads what has been applied, and those records are checked against
 * the list before any migration runs. Then each missing migration gets a transaction of its own
 * that covers both its SQL and its record, so a failure rolls back that one and leaves the earlier
 * ones committed.
 */
#include "db/migrator.hpp"

#include <sodium.h>

#include <map>

namespace halvore::db {

namespace {

struct Applied {
  std::string description;
  std::string checksum;
};

bool has_migrations_table(Connection& conn) {
  std::string_view rest;
  Statement st(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", &rest);
  st.bind_text(1, MIGRATIONS_TABLE);
  return st.step();
}

// The escaped underscore is literal, so only names that begin with "sqlite_" are passed over.
// Views, indexes and triggers count as user objects too, not just tables.
bool has_user_objects(Connection& conn) {
  std::string_view rest;
  Statement st(conn, "SELECT 1 FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' LIMIT 1", &rest);
  return st.step();
}

std::map<int64_t, Applied> read_applied(Connection& conn) {
  std::map<int64_t, Applied> out;
  std::string_view rest;
  Statement st(conn, "SELECT version, description, checksum FROM halvore_migrations ORDER BY version", &rest);
  while (st.step()) {
    out[st.column(0).integer] = Applied{st.column(1).bytes, st.column(2).bytes};
  }
  return out;
}

std::string label(const Migration& m) { return std::to_string(m.version) + " (" + m.description + ")"; }

// Walks the applied records, not the list, so a listed migration that has not been applied yet
// passes. The checksum covers the SQL text alone; a changed description goes unnoticed.
void verify(const std::map<int64_t, Applied>& applied, const std::vector<Migration>& migrations) {
  for (const auto& [version, record] : applied) {
    const Migration* known = nullptr;
    for (const Migration& m : migrations) {
      if (m.version == version) known = &m;
    }
    if (known == nullptr) {
      throw MigrationError("migration " + std::to_string(version) + " (" + record.description +
                           ") was applied to this database but is unknown to this version of the program");
    }
    if (migration_checksum(known->sql) != record.checksum) {
      throw MigrationError("migration " + label(*known) +
                           " was changed after it was applied to this database; refusing to open it");
    }
  }
}

// One transaction that is rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& conn) : conn_(conn) {
    // IMMEDIATE takes the write lock at once, so two processes starting
    // together migrate one after the other instead of both at the same time.
    conn_.exec("BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!done_) {
      try {
        conn_.exec("ROLLBACK");
      } catch (...) {
        // The failure that led here is the one to report.
      }
    }
  }
  void commit() {
    conn_.exec("COMMIT");
    // Set only once COMMIT has succeeded: if it throws, the destructor still rolls back.
    done_ = true;
  }

 private:
  Connection& conn_;
  bool done_ = false;
};

std::string with_context(const std::string& what, const std::exception& e) { return what + ": " + e.what(); }

}  // namespace

std::string migration_checksum(const std::string& sql) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(sql.data()), sql.size());
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(sizeof hash * 2);
  // Each byte gives two digits, high half first, so 0x3F becomes "3f" and the whole hash 64
  // characters.
  for (unsigned char b : hash) {
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  return hex;
}

// Migrations run in the order of the list, which is not sorted here, so the caller must pass it in
// ascending order.
void migrate(Connection& conn, const std::vector<Migration>& migrations) {
  std::map<int64_t, Applied> applied;
  try {
    Transaction tx(conn);
    // The check, the refusal and the creation happen under one write lock, so a second process
    // starting now finds either no table or a finished one.
    if (!has_migrations_table(conn)) {
      if (has_user_objects(conn)) {
        throw MigrationError(
            "the database was not created by this program: it holds tables but no record of applied "
            "migrations; move it aside to start with a new database");
      }
      conn.exec(
          "CREATE TABLE halvore_migrations ("
          " version INTEGER PRIMARY KEY,"
          " description TEXT NOT NULL,"
          " checksum TEXT NOT NULL,"
          " applied_at TEXT NOT NULL DEFAULT (datetime('now')))");
    }
    applied = read_applied(conn);
    tx.commit();
  } catch (const MigrationError&) {
    // Rethrown as it is, because MigrationError is also a std::exception and the next handler
    // would put a second context in front of its text.
    throw;
  } catch (const std::exception& e) {
    throw MigrationError(with_context("cannot read the applied migrations", e));
  }
  verify(applied, migrations);

  for (const Migration& m : migrations) {
    if (applied.count(m.version) != 0) continue;
    try {
      Transaction tx(conn);
      // Another process may have applied it since the check above.
      std::map<int64_t, Applied> now = read_applied(conn);
      if (now.count(m.version) != 0) {
        // The other process may have applied a different text under this version, so the fresh
        // records are verified and not just the version number.
        verify(now, migrations);
        tx.commit();
        continue;
      }
      // Runs inside the open transaction, so a migration's SQL must not contain its own BEGIN or
      // COMMIT.
      conn.exec(m.sql);
      std::string_view rest;
      Statement record(conn, "INSERT INTO halvore_migrations (version, description, checksum) VALUES (?, ?, ?)", &rest);
      record.bind_int(1, m.version);
      record.bind_text(2, m.description);
      record.bind_text(3, migration_checksum(m.sql));
      record.step();
      tx.commit();
    } catch (const MigrationError&) {
      throw;
    } catch (const std::exception& e) {
      throw MigrationError(with_context("migration " + label(m) + " failed", e));
    }
  }
}

}  // namespace halvore::db

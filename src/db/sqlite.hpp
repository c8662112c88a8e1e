// The program's one wrapper around the SQLite C library: a connection that
// owns its handle and enforces foreign keys, prepared statements that walk a
// query text one statement at a time, and the error text that callers show.
// Nothing else includes <sqlite3.h>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace halvore::db {

// A failure reported by SQLite. what() is
//   "error returned from database: (code: {extended code}) {SQLite's message}"
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message);
  int code() const { return code_; }

 private:
  int code_;
};

// A column value as read from a row.
struct Cell {
  enum class Type { Null, Integer, Real, Text, Blob } type = Type::Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text or blob
};

class Statement;

class Connection {
 public:
  // Opens (creating when missing) the database file and switches foreign-key
  // enforcement on, which SQLite leaves off for every new connection.
  static Connection open(const std::filesystem::path& file);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs every statement of `sql`, without parameters or results. A text
  // that sql_text() refuses runs nothing.
  void exec(std::string_view sql);

  int64_t last_insert_rowid() const;
  int64_t changes() const;        // rows changed by the last finished statement
  int64_t total_changes() const;  // rows changed since the connection opened

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  // Prepares the first statement of `sql`; `rest` receives the text after it,
  // always shorter than `sql` unless both are empty. A text holding only
  // blanks and comments gives an empty statement. SQLite reads no further
  // than a NUL character: NULs that end the text end it, and a NUL with more
  // text after it is refused (std::invalid_argument).
  Statement(Connection& conn, std::string_view sql, std::string_view* rest);
  Statement(Statement&&) noexcept;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool empty() const { return stmt_ == nullptr; }
  int parameter_count() const;

  // Parameters count from 1.
  void bind_null(int i);
  void bind_int(int i, int64_t v);
  void bind_real(int i, double v);
  void bind_text(int i, std::string_view v);

  // Advances; true while a row is available, false when done.
  bool step();

  int column_count() const;
  std::string column_name(int i) const;
  Cell column(int i) const;

 private:
  void check(int rc) const;
  Connection* conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The part of `sql` that SQLite reads, which ends at the first NUL
// character. NULs at the very end are dropped; a NUL followed by anything
// else throws std::invalid_argument, because that text would never run:
//   "the SQL text holds a NUL character at byte {i} with more text after
//    it; SQLite reads no further than a NUL, so nothing was run"
std::string_view sql_text(std::string_view sql);

// True when `sql` holds nothing but blanks, semicolons and comments.
bool only_blanks_and_comments(std::string_view sql);

}  // namespace halvore::db

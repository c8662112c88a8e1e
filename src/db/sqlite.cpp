/*
 * Wraps SQLite's handles in owning objects and turns its result codes into exceptions. A
 * connection owns the database handle; a statement owns its compiled form and only points to the
 * connection, which must therefore stay in place while the statement is used. A text of several
 * statements is walked by preparing one, taking the rest and preparing that. For each statement
 * values are bound first, then step is called until it returns false, with the columns read after
 * each true.
 */
#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <stdexcept>

namespace halvore::db {

namespace {

std::string error_text(int code, const std::string& message) {
  return "error returned from database: (code: " + std::to_string(code) + ") " + message;
}

// Without a handle there is only the general text for `rc`. With one, its extended code is
// preferred, and `rc` fills in when the handle has no error recorded.
[[noreturn]] void throw_from(sqlite3* db, int rc) {
  if (db == nullptr) throw SqliteError(rc, sqlite3_errstr(rc));
  int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_OK) code = rc;
  throw SqliteError(code, sqlite3_errmsg(db));
}

[[noreturn]] void throw_nul_inside(size_t at) {
  throw std::invalid_argument("the SQL text holds a NUL character at byte " + std::to_string(at) +
                              " with more text after it; SQLite reads no further than a NUL, so nothing was run");
}

// How long a statement waits for another process that holds the database
// lock before it gives up with "database is locked".
constexpr int BUSY_TIMEOUT_MS = 5000;

}  // namespace

SqliteError::SqliteError(int code, const std::string& message)
    : std::runtime_error(error_text(code, message)), code_(code) {}

Connection Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection conn(db);  // closes the handle on every way out, failures included
  if (rc != SQLITE_OK) throw_from(db, rc);
  // Result codes then carry the detail: a broken UNIQUE constraint comes back as 2067 instead of
  // the general 19.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  // SQLite keeps this setting per connection, so it has to be made on every open. It has no effect
  // inside a transaction, which is why it comes before any caller can begin one.
  conn.exec("PRAGMA foreign_keys = ON");
  return conn;
}

// The source is left with a null handle, so its destructor does not close the database a second
// time.
Connection::Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The v2 form puts off the real close until the last statement on this handle is finalized.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Connection::exec(std::string_view sql) {
  // sqlite3_exec stops at the first NUL; checked first so that nothing after
  // one is skipped without a word.
  std::string text(sql_text(sql));
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise; the copy in `text`
  // supplies it.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_from(db_, rc);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

// Compiles only the first statement of `sql` and hands back what follows: for "SELECT 1; SELECT 2"
// the rest is " SELECT 2". The rest is a view into the caller's text, which must outlive it.
Statement::Statement(Connection& conn, std::string_view sql, std::string_view* rest) : conn_(&conn) {
  const char* tail = nullptr;
  // SQLite takes the length as an int, so a longer text would be cut or turned negative by the
  // cast below.
  if (sql.size() > static_cast<size_t>(INT_MAX)) throw SqliteError(SQLITE_TOOBIG, "string or blob too big");
  int rc = sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
  if (rc != SQLITE_OK) throw_from(conn.handle(), rc);
  std::string_view after = tail == nullptr ? std::string_view() : sql.substr(static_cast<size_t>(tail - sql.data()));
  // SQLite ends the text at a NUL and leaves the tail on it, so a caller
  // that prepared the tail again would never get past it.
  if (!after.empty() && after.front() == '\0') {
    if (after.find_first_not_of('\0') != std::string_view::npos) {
      // A constructor that throws gets no destructor call, so the statement has to be released by
      // hand.
      if (stmt_ != nullptr) sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      // The difference is the offset of the NUL: "SELECT 1" followed by a NUL and "x" has 10
      // bytes, 2 of them left over, so byte 8 is reported.
      throw_nul_inside(sql.size() - after.size());
    }
    after = {};
  }
  if (stmt_ == nullptr && !after.empty() && after.size() == sql.size()) {
    // Never expected; a caller walking the text would otherwise spin here.
    throw std::runtime_error("SQLite read nothing of the SQL text \"" + std::string(sql.substr(0, 40)) + "\"");
  }
  if (rest != nullptr) *rest = after;
}

Statement::Statement(Statement&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) throw_from(conn_->handle(), rc);
}

// A text of blanks or comments compiles to no statement, which counts as zero placeholders.
int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

void Statement::bind_null(int i) { check(sqlite3_bind_null(stmt_, i)); }
void Statement::bind_int(int i, int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
void Statement::bind_real(int i, double v) { check(sqlite3_bind_double(stmt_, i, v)); }
void Statement::bind_text(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may pass a temporary,
  // as the JSON text of an array or object is.
  check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// True means a row is ready, and its columns can be read until the next step; false means the
// statement has finished. Any other result throws.
bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_from(conn_->handle(), rc);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name ? name : "";
}

Cell Statement::column(int i) const {
  Cell c;
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      c.type = Cell::Type::Integer;
      c.integer = sqlite3_column_int64(stmt_, i);
      break;
    case SQLITE_FLOAT:
      c.type = Cell::Type::Real;
      c.real = sqlite3_column_double(stmt_, i);
      break;
    case SQLITE_TEXT: {
      c.type = Cell::Type::Text;
      // The text is fetched before its length, because this call may convert the value to UTF-8
      // and the byte count must be that of the converted form.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      c.bytes.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
      break;
    }
    case SQLITE_BLOB: {
      c.type = Cell::Type::Blob;
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
      int n = sqlite3_column_bytes(stmt_, i);
      // SQLite returns a null pointer for a blob of length zero; `bytes` then stays empty and the
      // type still tells it from NULL.
      if (p != nullptr) c.bytes.assign(p, static_cast<size_t>(n));
      break;
    }
    default: break;
  }
  return c;
}

// NULs at the very end are cut off, while one with other text after it throws.
std::string_view sql_text(std::string_view sql) {
  size_t nul = sql.find('\0');
  if (nul == std::string_view::npos) return sql;
  if (sql.find_first_not_of('\0', nul) != std::string_view::npos) throw_nul_inside(nul);
  return sql.substr(0, nul);
}

// Tells whether a further statement could follow: "; -- done" gives true, "; SELECT 2" false. A
// comment left open counts as running to the end of the text, as it does for SQLite.
bool only_blanks_and_comments(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) return true;
      i = nl + 1;
    } else if (s.substr(i, 2) == "/*") {
      size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return true;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace halvore::db

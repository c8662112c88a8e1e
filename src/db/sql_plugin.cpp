/*
 * Runs SQL text against databases that are opened by URL. Loading resolves the URL to a file,
 * opens and migrates it, and enters the connection in a map; execute and select look it up there
 * and share one routine that prepares, binds and steps each statement. The plugin's mutex guards
 * the maps, while a mutex in each database covers a running query. The lookup releases the first
 * before the second is taken, so a long query does not hold up queries on other databases.
 */
#include "db/sql_plugin.hpp"

#include <limits>
#include <stdexcept>
#include <system_error>

#include "db/migrator.hpp"
#include "db/sqlite.hpp"

namespace halvore::db {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view SCHEME = "sqlite:";

// `index` counts from 1, as SQLite numbers its placeholders.
void bind(Statement& st, int index, const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded: st.bind_null(index); break;
    case json::Value::value_t::boolean: st.bind_int(index, v.get<bool>() ? 1 : 0); break;
    case json::Value::value_t::number_integer: st.bind_int(index, v.get<int64_t>()); break;
    case json::Value::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // Beyond the range of an SQLite integer the nearest REAL is kept.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        st.bind_int(index, static_cast<int64_t>(u));
      } else {
        // The first value to take this way is 9223372036854775808, one above the int64_t maximum;
        // a plain cast would have stored it as a negative number.
        st.bind_real(index, static_cast<double>(u));
      }
      break;
    }
    case json::Value::value_t::number_float: st.bind_real(index, v.get<double>()); break;
    case json::Value::value_t::string: st.bind_text(index, v.get_ref<const std::string&>()); break;
    default:  // array, object, binary
      st.bind_text(index, json::dump(v));
      break;
  }
}

json::Value to_json(const Cell& c) {
  switch (c.type) {
    case Cell::Type::Null: return nullptr;
    case Cell::Type::Integer: return c.integer;
    case Cell::Type::Real: return c.real;
    case Cell::Type::Text: return c.bytes;
    case Cell::Type::Blob: {
      json::Value bytes = json::Value::array();
      // Read as unsigned, so a byte 0xFF becomes 255 and not -1.
      for (unsigned char b : c.bytes) bytes.push_back(static_cast<int>(b));
      return bytes;
    }
  }
  return nullptr;
}

// Returns a reference in both cases; the empty list is static so that the reference stays valid
// after the call.
const json::Value& value_list(const json::Value& values) {
  static const json::Value empty = json::Value::array();
  if (values.is_null()) return empty;
  if (!values.is_array()) throw std::runtime_error("values must be an array, not " + json::describe(values));
  return values;
}

std::string count_text(size_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

// Runs every statement of `query`, binding the values to their placeholders
// in order, and hands each result row to `on_row`. A statement runs only
// when the values it needs are there, and the last one only when no value
// would be left over, so a miscounted call changes nothing.
template <class OnRow>
ExecResult run(Connection& conn, const std::string& query, const json::Value& values, OnRow&& on_row) {
  const json::Value& list = value_list(values);
  ExecResult result;
  // Index of the first value not yet used. With three values, "INSERT INTO t VALUES (?, ?); DELETE
  // FROM u WHERE id = ?" binds values 0 and 1 to the first statement and value 2 to the second.
  size_t next = 0;
  // Refuses a NUL inside the text before anything runs.
  std::string_view rest = sql_text(query);
  while (!rest.empty()) {
    std::string_view after;
    Statement st(conn, rest, &after);
    rest = after;
    // A stray semicolon or a comment between statements compiles to nothing; it is skipped and
    // uses no values.
    if (st.empty()) continue;
    // SQLite reports the highest placeholder number, so "a = ?1 OR b = ?1" needs one value, not
    // two.
    size_t needed = static_cast<size_t>(st.parameter_count());
    bool last = only_blanks_and_comments(rest);
    if (next + needed > list.size() || (last && next + needed != list.size())) {
      throw std::runtime_error("the query has placeholders for more or fewer values than the " +
                               count_text(list.size()) + " given");
    }
    for (size_t k = 0; k < needed; ++k) bind(st, static_cast<int>(k + 1), list[next + k]);
    next += needed;

    int64_t before = conn.total_changes();
    while (st.step()) on_row(st);
    // changes() keeps the count of the last INSERT, UPDATE or DELETE, so it
    // belongs to this statement only if this statement changed a row.
    if (conn.total_changes() != before) result.rows_affected += static_cast<uint64_t>(conn.changes());
    if (last) break;
  }
  // Catches values that came with a text holding no statement at all, such as an empty query.
  if (next != list.size()) {
    throw std::runtime_error("the query has placeholders for more or fewer values than the " + count_text(list.size()) +
                             " given");
  }
  // SQLite keeps this per connection, so a query that inserts nothing reports the id of an earlier
  // insert, or 0 if there was none.
  result.last_insert_id = conn.last_insert_rowid();
  return result;
}

}  // namespace

// Held by shared_ptr: a query that has already looked the database up keeps the connection open
// even if close() removes it from the map meanwhile.
struct SqlPlugin::Database {
  explicit Database(Connection c) : conn(std::move(c)) {}
  std::mutex mutex;  // one statement at a time
  Connection conn;
};

SqlPlugin::SqlPlugin(paths::Resolved base_dir) : base_dir_(std::move(base_dir)) {}
SqlPlugin::~SqlPlugin() = default;

// Must come before the load of that URL, since the list is consulted only while opening. A second
// call for the same URL replaces the first list.
void SqlPlugin::add_migrations(std::string url, std::vector<Migration> migrations) {
  std::lock_guard lock(mutex_);
  migrations_[std::move(url)] = std::move(migrations);
}

// "sqlite:halvore.db" gives halvore.db inside the base directory, while "sqlite:sub/x.db" is
// refused for its slash. Nothing is created or opened here, and no lock is needed because only
// `base_dir_` is read.
fs::path SqlPlugin::file_for(const std::string& url) const {
  std::string_view name = url;
  bool plain = name.starts_with(SCHEME);
  if (plain) {
    name.remove_prefix(SCHEME.size());
    plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
            name.find('\0') == std::string_view::npos;
  }
  if (!plain) {
    throw std::runtime_error("invalid database URL `" + url +
                             "`: expected \"sqlite:\" followed by a file name without a directory");
  }
  if (!base_dir_.path) throw std::runtime_error(base_dir_.error);
  return *base_dir_.path / std::string(name);
}

std::string SqlPlugin::load(const std::string& url) {
  fs::path file = file_for(url);
  // Held while opening, so two windows loading at once share one connection
  // and a database is migrated once.
  std::lock_guard lock(mutex_);
  if (open_.count(url) != 0) return url;

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    throw std::runtime_error("failed to create the directory " + file.parent_path().string() + ": " + ec.message());
  }
  auto database = std::make_shared<Database>(Connection::open(file));
  auto m = migrations_.find(url);
  if (m != migrations_.end()) migrate(database->conn, m->second);
  // Entered only after the migrations succeeded. If one throws, the connection is closed with
  // `database`, the map stays as it was, and a later load starts afresh.
  open_[url] = std::move(database);
  return url;
}

std::shared_ptr<SqlPlugin::Database> SqlPlugin::find(const std::string& url) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(url);
  if (it == open_.end()) throw std::runtime_error("database " + url + " not loaded");
  return it->second;
}

ExecResult SqlPlugin::execute(const std::string& url, const std::string& query, const json::Value& values) {
  std::shared_ptr<Database> db = find(url);
  std::lock_guard lock(db->mutex);
  // Rows are ignored, but the statement is still stepped to its end, so one with a RETURNING
  // clause completes as well.
  return run(db->conn, query, values, [](Statement&) {});
}

json::Value SqlPlugin::select(const std::string& url, const std::string& query, const json::Value& values) {
  std::shared_ptr<Database> db = find(url);
  std::lock_guard lock(db->mutex);
  json::Value rows = json::Value::array();
  run(db->conn, query, values, [&rows](Statement& st) {
    json::Value row = json::Value::object();
    int n = st.column_count();
    // Rows are keyed by name, so of two columns both called "id" in a join only the later value
    // remains; such queries need aliases.
    for (int i = 0; i < n; ++i) row[st.column_name(i)] = to_json(st.column(i));
    rows.push_back(std::move(row));
  });
  return rows;
}

void SqlPlugin::close(const std::optional<std::string>& url) {
  std::lock_guard lock(mutex_);
  if (!url) {
    // Closing everything succeeds even when nothing is open, unlike closing a single URL.
    open_.clear();
    return;
  }
  if (open_.erase(*url) == 0) throw std::runtime_error("database " + *url + " not loaded");
}

// Stops at the first failure; databases loaded before it stay open.
void preload(SqlPlugin& sql, const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    try {
      sql.load(url);
    } catch (const std::exception& e) {
      throw std::runtime_error("failed to load database " + url + ": " + e.what());
    }
  }
}

void add_main_database(SqlPlugin& sql) { sql.add_migrations(std::string(main::DB_URL), main::migrations()); }

}  // namespace halvore::db

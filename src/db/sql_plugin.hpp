// The SQL facility that the front end runs its queries through.
//
// A database is named by a URL "sqlite:" + a plain file name; the file lives
// in the application's configuration directory. `load` opens it (creating
// the directory and the file when missing), applies the migrations
// registered for that URL, and keeps the connection until `close`.
// Statements take positional values only, so outside text never becomes SQL.
//
// Values are bound as: null -> NULL, true/false -> 1/0, integers -> INTEGER,
// other numbers -> REAL, strings -> TEXT, arrays and objects -> their JSON
// text. Rows come back as objects keyed by column name in column order:
// INTEGER -> integer, REAL -> number, TEXT -> string, NULL -> null, BLOB ->
// array of byte values.
//
// Every method may be called from any thread; statements on one database run
// one at a time, each to completion.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "lib/json.hpp"
#include "lib/paths.hpp"

namespace halvore {

class CommandTable;
class Runtime;

namespace db {

struct ExecResult {
  uint64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

class SqlPlugin {
 public:
  // `base_dir` is the directory that holds the database files (the
  // application's configuration directory); when it could not be resolved,
  // every load fails with its error text.
  explicit SqlPlugin(paths::Resolved base_dir);
  ~SqlPlugin();
  SqlPlugin(const SqlPlugin&) = delete;
  SqlPlugin& operator=(const SqlPlugin&) = delete;

  // Registers the migrations that `load` applies to the database `url`.
  void add_migrations(std::string url, std::vector<Migration> migrations);

  // Opens and migrates the database unless it is already open; answers the
  // URL. Throws std::runtime_error with the error text.
  std::string load(const std::string& url);

  ExecResult execute(const std::string& url, const std::string& query, const json::Value& values);
  json::Value select(const std::string& url, const std::string& query, const json::Value& values);

  // Closes one database, or every one when `url` is empty. Closing a
  // database that is not loaded fails.
  void close(const std::optional<std::string>& url);

  // The file that `url` names, or the refusal text (std::runtime_error).
  std::filesystem::path file_for(const std::string& url) const;

 private:
  struct Database;
  std::shared_ptr<Database> find(const std::string& url) const;

  paths::Resolved base_dir_;
  mutable std::mutex mutex_;  // guards the maps; held while a database is loaded
  std::map<std::string, std::vector<Migration>> migrations_;
  std::map<std::string, std::shared_ptr<Database>> open_;
};

// The start-up step: opens and migrates every database of the preload list.
// Answers the first failure's text, or nothing when all opened.
void preload(SqlPlugin& sql, const std::vector<std::string>& urls);

// Registers the application database "sqlite:halvore.db" with its migrations.
void add_main_database(SqlPlugin& sql);

// Adds "plugin:sql|load" {db}, "plugin:sql|execute" {db, query, values?},
// "plugin:sql|select" {db, query, values?} and "plugin:sql|close" {db?}.
// With a runtime, statements run on its blocking pool; without one, on the
// task's own worker thread.
void register_sql_plugin(CommandTable& plugins, SqlPlugin& sql, Runtime* runtime = nullptr);

}  // namespace db
}  // namespace halvore

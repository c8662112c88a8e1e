// The SQL facility's commands as the front end calls them.
#include <asio/awaitable.hpp>

#include "db/sql_plugin.hpp"
#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"

namespace halvore::db {

namespace {

// Runs `job` on the blocking pool when there is a runtime, so that a slow
// statement never holds up a worker of the task runtime.
template <class Job>
asio::awaitable<json::Value> on_pool(Runtime* runtime, Job job) {
  if (runtime != nullptr) co_return co_await runtime->blocking(std::move(job));
  co_return job();
}

struct LoadArgs {
  std::string db;
  static constexpr std::string_view record_name = "LoadArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("db", &LoadArgs::db)}; }
};

// `execute` and `select`: the statement and its bound values (none when
// absent or null).
struct StatementArgs {
  std::string db;
  std::string query;
  std::optional<json::Value> values;
  static constexpr std::string_view record_name = "StatementArgs";
  static constexpr auto record_fields() {
    return std::tuple{json::field("db", &StatementArgs::db), json::field("query", &StatementArgs::query),
                      json::field("values", &StatementArgs::values)};
  }
};

struct CloseArgs {
  std::optional<std::string> db;
  static constexpr std::string_view record_name = "CloseArgs";
  static constexpr auto record_fields() { return std::tuple{json::field("db", &CloseArgs::db)}; }
};

}  // namespace

void register_sql_plugin(CommandTable& plugins, SqlPlugin& sql, Runtime* runtime) {
  SqlPlugin* s = &sql;
  // Statements are short and local, and a write the page sent just before it
  // reloaded must still be made: none of them ends with the page.
  constexpr CallLife LIFE = CallLife::RunsToEnd;

  plugins.add_async<LoadArgs>(
      "plugin:sql|load",
      [s, runtime](CallContext, LoadArgs args) -> asio::awaitable<json::Value> {
        return on_pool(runtime, [s, db = std::move(args.db)]() -> json::Value { return s->load(db); });
      },
      LIFE);

  plugins.add_async<StatementArgs>(
      "plugin:sql|execute",
      [s, runtime](CallContext, StatementArgs args) -> asio::awaitable<json::Value> {
        return on_pool(runtime, [s, db = std::move(args.db), query = std::move(args.query),
                                 values = args.values.value_or(json::Value::array())]() {
          ExecResult r = s->execute(db, query, values);
          return json::Value::array({r.rows_affected, r.last_insert_id});
        });
      },
      LIFE);

  plugins.add_async<StatementArgs>(
      "plugin:sql|select",
      [s, runtime](CallContext, StatementArgs args) -> asio::awaitable<json::Value> {
        return on_pool(
            runtime, [s, db = std::move(args.db), query = std::move(args.query),
                      values = args.values.value_or(json::Value::array())]() { return s->select(db, query, values); });
      },
      LIFE);

  plugins.add_async<CloseArgs>(
      "plugin:sql|close",
      [s, runtime](CallContext, CloseArgs args) -> asio::awaitable<json::Value> {
        return on_pool(runtime, [s, db = std::move(args.db)]() -> json::Value {
          s->close(db);
          return true;
        });
      },
      LIFE);
}

}  // namespace halvore::db

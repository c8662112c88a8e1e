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

json::Value values_of(const Args& args, size_t i) { return args.has(i) ? args.any(i) : json::Value::array(); }

}  // namespace

void register_sql_plugin(CommandTable& plugins, SqlPlugin& sql, Runtime* runtime) {
  SqlPlugin* s = &sql;

  plugins.add_async("plugin:sql|load", {text_param("db")},
                    [s, runtime](CallContext, Args args) -> asio::awaitable<json::Value> {
                      return on_pool(runtime, [s, db = args.text(0)]() -> json::Value { return s->load(db); });
                    });

  plugins.add_async(
      "plugin:sql|execute", {text_param("db"), text_param("query"), any_param("values", true)},
      [s, runtime](CallContext, Args args) -> asio::awaitable<json::Value> {
        return on_pool(runtime, [s, db = args.text(0), query = args.text(1), values = values_of(args, 2)]() {
          ExecResult r = s->execute(db, query, values);
          return json::Value::array({r.rows_affected, r.last_insert_id});
        });
      });

  plugins.add_async(
      "plugin:sql|select", {text_param("db"), text_param("query"), any_param("values", true)},
      [s, runtime](CallContext, Args args) -> asio::awaitable<json::Value> {
        return on_pool(runtime, [s, db = args.text(0), query = args.text(1), values = values_of(args, 2)]() {
          return s->select(db, query, values);
        });
      });

  plugins.add_async("plugin:sql|close", {text_param("db", true)},
                    [s, runtime](CallContext, Args args) -> asio::awaitable<json::Value> {
                      return on_pool(runtime, [s, db = args.opt<std::string>(0)]() -> json::Value {
                        s->close(db);
                        return true;
                      });
                    });
}

}  // namespace halvore::db

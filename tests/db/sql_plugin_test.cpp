/*
 * Tests the SQL facility against real SQLite files: which URLs it accepts, how migrations run, how
 * JSON values are bound and read back, and what errors say. Most tests share a fixture that points
 * a SqlPlugin at a directory below a temporary one, and they call load before execute or select,
 * because a database that is not loaded is refused. Failures arrive as exceptions, which a helper
 * turns into text so that whole messages can be compared. The last test sends the same operations
 * through a command table, dispatcher and runtime, where results and failures come back as answers
 * instead.
 */
#include <gtest/gtest.h>
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/sql_plugin.hpp"
#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"

namespace halvore::db {
namespace {

namespace fs = std::filesystem;
using json::Value;

using testing::TempDir;

// Returns the exception's message, or "<no error>" when f returns normally, so a call that wrongly
// succeeds fails the text comparison. An exception not derived from std::exception passes through
// to the test framework.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

const std::string DB = "sqlite:halvore.db";

// Member order matters: config_ is built from dir_ and sql_ from config_, and destruction runs in
// reverse, so the plugin goes away before the temporary directory. gtest builds a new fixture
// object for each test, which is why tests can expect row ids to start at 1.
class SqlFacility : public ::testing::Test {
 protected:
  SqlFacility() : config_(dir_.path() / "config" / "com.torvender.halvore"), sql_(paths::Resolved{config_, {}}) {
    // Registers the migrations for the main database without opening it; a test still has to call
    // load.
    add_main_database(sql_);
  }
  TempDir dir_;
  fs::path config_;
  SqlPlugin sql_;
};

TEST_F(SqlFacility, LoadCreatesTheDirectoryAndMigratesOnce) {
  EXPECT_EQ(sql_.load(DB), DB);
  // The file name after "sqlite:" is resolved inside the configured directory, which did not exist
  // before the load.
  EXPECT_TRUE(fs::is_regular_file(config_ / "halvore.db"));
  // A second load answers the same URL and applies nothing again: the table below still holds 8
  // rows, not 16.
  EXPECT_EQ(sql_.load(DB), DB);
  EXPECT_EQ(json::dump(sql_.select(DB, "SELECT count(*) AS n FROM halvore_migrations", Value::array())),
            R"([{"n":8}])");
  // Foreign keys are on for the facility's connection.
  EXPECT_EQ(json::dump(sql_.select(DB, "PRAGMA foreign_keys", nullptr)), R"([{"foreign_keys":1}])");
}

TEST_F(SqlFacility, RefusesUrlsThatAreNotAPlainFileName) {
  // The cases cover an empty name, the two dot names, relative and absolute paths, a double slash,
  // a missing scheme and a different scheme.
  for (const std::string& url :
       std::vector<std::string>{"sqlite:", "sqlite:.", "sqlite:..", "sqlite:../halvore.db", "sqlite:a/b.db",
                                "sqlite:/etc/passwd", "sqlite://halvore.db", "halvore.db", "postgres:halvore.db"}) {
    EXPECT_EQ(error_of([&] { sql_.load(url); }),
              "invalid database URL `" + url + "`: expected \"sqlite:\" followed by a file name without a directory")
        << url;
  }
  // The explicit length of 10 keeps the NUL and the "b" after it; built from the bare literal, the
  // string would end at "sqlite:a", a plain file name. Only part of the message is checked here.
  EXPECT_NE(error_of([&] { sql_.load(std::string("sqlite:a\0b", 10)); }).find("invalid database URL"),
            std::string::npos);
  // The URL is checked before anything touches the disk, so refused loads leave no directory
  // behind.
  EXPECT_FALSE(fs::exists(dir_.path() / "config"));
}

// When no directory could be resolved, the plugin can still be constructed; the stored reason
// surfaces unchanged from load.
TEST(SqlFacilityStandalone, AnUnresolvedDirectoryFailsEveryLoad) {
  SqlPlugin sql(paths::Resolved{std::nullopt, "cannot resolve a directory: no home"});
  EXPECT_EQ(error_of([&] { sql.load(DB); }), "cannot resolve a directory: no home");
}

TEST_F(SqlFacility, ExecuteAnswersRowsAffectedAndLastInsertId) {
  sql_.load(DB);
  ExecResult r = sql_.execute(DB, "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", Value{"a", "x"});
  EXPECT_EQ(r.rows_affected, 1u);
  EXPECT_EQ(r.last_insert_id, 1);
  r = sql_.execute(DB, "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", Value{"b", "y"});
  EXPECT_EQ(r.last_insert_id, 2);
  // The timestamp trigger's own update is not counted.
  r = sql_.execute(DB, "UPDATE system_prompts SET prompt = ?", Value{"z"});
  EXPECT_EQ(r.rows_affected, 2u);
  // A statement that changes nothing reports 0, not the previous statement's count.
  r = sql_.execute(DB, "SELECT * FROM system_prompts", Value::array());
  EXPECT_EQ(r.rows_affected, 0u);
  // No row has id 99, so the statement succeeds with a count of 0.
  r = sql_.execute(DB, "DELETE FROM system_prompts WHERE id = ?", Value{99});
  EXPECT_EQ(r.rows_affected, 0u);
  // A null in place of the values array means no values to bind.
  r = sql_.execute(DB, "CREATE TABLE scratch (x)", nullptr);
  EXPECT_EQ(r.rows_affected, 0u);
  // Inserting a message also updates its conversation through a trigger.
  sql_.execute(DB, "INSERT INTO conversations VALUES (?, ?, ?, ?)", Value{"c1", "t", 1, 1});
  r = sql_.execute(DB, "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)",
                   Value{"m1", "c1", "user", "hi", 5});
  // The count is 1, not 2, because the trigger's change to the conversation row is left out.
  EXPECT_EQ(r.rows_affected, 1u);
}

TEST_F(SqlFacility, BindsJsonValuesAsSqliteTypesAndReadsThemBack) {
  sql_.load(DB);
  struct Case {
    Value in;
    std::string type;
    std::string row;
  };
  // Two numbers sit at the edges. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it
  // would come back as ...992 if it passed through floating point. 18446744073709551615 exceeds
  // SQLite's signed 64-bit integer and is therefore bound as a real, losing precision. Booleans
  // become 1 and 0, while arrays and objects are stored as their JSON text and are read back as
  // text, not parsed again.
  const std::vector<Case> cases = {
      {nullptr, "null", R"({"v":null,"t":"null"})"},
      {true, "integer", R"({"v":1,"t":"integer"})"},
      {false, "integer", R"({"v":0,"t":"integer"})"},
      {42, "integer", R"({"v":42,"t":"integer"})"},
      {-7, "integer", R"({"v":-7,"t":"integer"})"},
      {Value(9007199254740993LL), "integer", R"({"v":9007199254740993,"t":"integer"})"},
      {1.5, "real", R"({"v":1.5,"t":"real"})"},
      {Value(18446744073709551615ULL), "real", R"({"v":1.8446744073709552e+19,"t":"real"})"},
      {"text \xE2\x80\x94 ok", "text", "{\"v\":\"text \xE2\x80\x94 ok\",\"t\":\"text\"}"},
      {"", "text", R"({"v":"","t":"text"})"},
      {Value::array({1, "a"}), "text", R"({"v":"[1,\"a\"]","t":"text"})"},
      {Value{{"k", 1}}, "text", R"({"v":"{\"k\":1}","t":"text"})"},
  };
  for (const Case& k : cases) {
    // The input is wrapped in an explicit array so that an array input stays one bound value:
    // [1,"a"] is passed as [[1,"a"]]. Both uses of ?1 share that single value.
    Value rows = sql_.select(DB, "SELECT ?1 AS v, typeof(?1) AS t", Value::array({k.in}));
    // Stops the test here if the row is missing, since the next line indexes it.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(json::dump(rows[0]), k.row) << json::dump(k.in);
  }
}

TEST_F(SqlFacility, RowsAreObjectsInColumnOrder) {
  sql_.load(DB);
  // The column names are deliberately not alphabetical, so an object that sorted its keys would
  // fail. The blob x'00ff10' comes back as its bytes in decimal: 0, 255, 16.
  EXPECT_EQ(json::dump(sql_.select(DB, "SELECT 3 AS z, 1 AS a, 0.5 AS m, x'00ff10' AS b, NULL AS n", nullptr)),
            R"([{"z":3,"a":1,"m":0.5,"b":[0,255,16],"n":null}])");
  EXPECT_EQ(json::dump(sql_.select(DB, "SELECT * FROM system_prompts", Value::array())), "[]");
  // Fixed timestamps make the whole row predictable, so it can be compared as one string.
  sql_.execute(DB, "INSERT INTO system_prompts (name, prompt, created_at, updated_at) VALUES (?, ?, ?, ?)",
               Value{"n", "p", "2025-01-01 00:00:00", "2025-01-01 00:00:00"});
  EXPECT_EQ(
      json::dump(sql_.select(DB, "SELECT * FROM system_prompts", Value::array())),
      R"([{"id":1,"name":"n","prompt":"p","created_at":"2025-01-01 00:00:00","updated_at":"2025-01-01 00:00:00"}])");
}

TEST_F(SqlFacility, OutsideTextStaysAValue) {
  sql_.load(DB);
  // Pasted into the SQL text, the quote would end the literal and the DROP would run. Bound as a
  // value, it is only data, and the select below finds both the table and the unchanged name.
  const std::string nasty = "x'); DROP TABLE system_prompts; --";
  sql_.execute(DB, "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", Value{nasty, "p"});
  EXPECT_EQ(sql_.select(DB, "SELECT name FROM system_prompts", nullptr)[0]["name"], nasty);
}

TEST_F(SqlFacility, FailuresAreClearTextsAndChangeNothing) {
  sql_.load(DB);
  const std::string insert = "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)";
  struct Case {
    std::string query;
    Value values;
    std::string error;
  };
  // The values must match the placeholders exactly, so too few and too many are both refused.
  // Nested braces build an object, which is rejected because values are bound by position. Code
  // 787 is SQLite's extended code for a foreign key failure, 19 + 3 * 256, so errors carry the
  // extended code rather than the plain 19.
  const std::vector<Case> cases = {
      {insert, Value{"only one"}, "the query has placeholders for more or fewer values than the 1 value given"},
      {insert, Value{"a", "b", "c"}, "the query has placeholders for more or fewer values than the 3 values given"},
      {insert, Value{{"name", "a"}}, "values must be an array, not map"},
      {"INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m', 'none', 'user', 'x', 1)",
       Value::array(), "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
      {"SELEC 1", Value::array(), "error returned from database: (code: 1) near \"SELEC\": syntax error"},
      {"SELECT * FROM nowhere", Value::array(), "error returned from database: (code: 1) no such table: nowhere"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(error_of([&] { sql_.execute(DB, k.query, k.values); }), k.error) << k.query;
  }
  // No failed insert left a row, including those with the wrong number of values.
  EXPECT_EQ(json::dump(sql_.select(DB, "SELECT count(*) AS n FROM system_prompts", nullptr)), R"([{"n":0}])");
}

// SQLite reads a query only up to its first NUL character. A query that ends
// in NULs runs as the text before them; a NUL with anything after it is
// refused before any statement runs. Either way the call answers and the
// connection stays usable.
TEST_F(SqlFacility, ANulCharacterEndsOrRefusesTheQueryAndNeverWedgesTheDatabase) {
  sql_.load(DB);
  using namespace std::string_literals;
  // Builds the expected refusal for a NUL at a zero-based byte offset. "SELECT 1" is 8 bytes long,
  // so a NUL right after it is at byte 8.
  auto refused = [](size_t at) {
    return "the SQL text holds a NUL character at byte " + std::to_string(at) +
           " with more text after it; SQLite reads no further than a NUL, so nothing was run";
  };
  struct Case {
    std::string query;
    std::string answer;  // rows, or the error text
  };
  // The s suffix keeps embedded NULs, which a plain literal converted to a string would lose.
  // Trailing comments, blanks and empty statements do not replace the rows of the last real
  // statement, and a text without any statement answers an empty array. With several NULs the
  // first one is reported, as in the last case at byte 13. A NUL inside a quoted literal is
  // refused too.
  const std::vector<Case> cases = {
      {"SELECT 1 AS v\0"s, R"([{"v":1}])"},
      {"SELECT 1 AS v;\0\0\0"s, R"([{"v":1}])"},
      {"SELECT 1 AS v; -- done\0"s, R"([{"v":1}])"},
      {"SELECT 1 AS v; -- only a comment after the last statement", R"([{"v":1}])"},
      {"SELECT 1 AS v;  \n /* a comment */ ; \t\n", R"([{"v":1}])"},
      {"SELECT 1 AS v; /* never closed", R"([{"v":1}])"},
      {"\0"s, "[]"},
      {";", "[]"},
      {" -- only a comment", "[]"},
      {"  \0"s, "[]"},
      {"\0SELECT 1 AS v"s, refused(0)},
      {"SELECT 1\0 AS v"s, refused(8)},
      {"SELECT 1 AS v;\0SELECT 2 AS w"s, refused(14)},
      {"SELECT 1 AS v; \0 -- a comment"s, refused(15)},
      {"SELECT 'a\0b' AS v"s, refused(9)},
      {"SELECT 1 AS v\0\0;"s, refused(13)},
  };
  for (const Case& k : cases) {
    std::string answer;
    try {
      answer = json::dump(sql_.select(DB, k.query, nullptr));
    } catch (const std::exception& e) {
      answer = e.what();
    }
    EXPECT_EQ(answer, k.answer) << json::dump(k.query);
    // The next query on the same connection answers too.
    EXPECT_EQ(json::dump(sql_.select(DB, "SELECT 2 AS w", nullptr)), R"([{"w":2}])") << json::dump(k.query);
  }

  // Several statements: none runs when a NUL would cut the text short.
  const std::string insert = "INSERT INTO system_prompts (name, prompt) VALUES (?, ?);";
  EXPECT_EQ(error_of([&] {
              // The first insert is complete before the NUL, so running statements until the text
              // ends would have added a row. The zero count below shows the check comes first.
              sql_.execute(DB, insert + "\0"s + insert, Value{"a", "p", "b", "q"});
            }),
            refused(insert.size()));
  EXPECT_EQ(json::dump(sql_.select(DB, "SELECT count(*) AS n FROM system_prompts", nullptr)), R"([{"n":0}])");
  // Values are handed out across statements in order: the first insert takes "a" and "p", the
  // second "b" and "q". The affected rows are summed, giving 2.
  ExecResult r = sql_.execute(DB, insert + insert + "\0"s, Value{"a", "p", "b", "q"});
  EXPECT_EQ(r.rows_affected, 2u);
  EXPECT_EQ(json::dump(sql_.select(DB, "SELECT name FROM system_prompts ORDER BY id", nullptr)),
            R"([{"name":"a"},{"name":"b"}])");
}

TEST_F(SqlFacility, DatabasesMustBeLoadedAndCanBeClosed) {
  EXPECT_EQ(error_of([&] { sql_.execute(DB, "SELECT 1", nullptr); }), "database sqlite:halvore.db not loaded");
  sql_.load(DB);
  sql_.load("sqlite:other.db");  // no migrations registered for it: opened as it is
  // An empty sqlite_master shows that not even the migrations table is created in a database
  // without registered migrations.
  EXPECT_EQ(json::dump(sql_.select("sqlite:other.db", "SELECT count(*) AS n FROM sqlite_master", nullptr)),
            R"([{"n":0}])");
  sql_.close(DB);
  EXPECT_EQ(error_of([&] { sql_.select(DB, "SELECT 1", nullptr); }), "database sqlite:halvore.db not loaded");
  // Closing by name requires an open database, so a second close is an error.
  EXPECT_EQ(error_of([&] { sql_.close(DB); }), "database sqlite:halvore.db not loaded");
  // Without a name, close applies to whatever is still open, here other.db.
  sql_.close(std::nullopt);
  EXPECT_EQ(error_of([&] { sql_.select("sqlite:other.db", "SELECT 1", nullptr); }),
            "database sqlite:other.db not loaded");
  // Reloading finds the data again.
  sql_.load(DB);
  EXPECT_EQ(sql_.select(DB, "SELECT count(*) AS n FROM halvore_migrations", nullptr)[0]["n"], 8);
}

// Threads share one plugin and race on the first load as well as on the inserts. All must succeed,
// leaving 6 * 15 = 90 rows.
TEST_F(SqlFacility, ConcurrentCallsEachRunToCompletion) {
  constexpr int THREADS = 6, ROWS = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // An exception leaving a std::thread function would terminate the whole test program, so it
      // is counted as a failure instead.
      try {
        sql_.load(DB);
        for (int i = 0; i < ROWS; ++i) {
          ExecResult r = sql_.execute(DB, "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)",
                                      Value{"t" + std::to_string(t), std::to_string(i)});
          // The id answered is the row this call inserted.
          Value row = sql_.select(DB, "SELECT name, prompt FROM system_prompts WHERE id = ?", Value{r.last_insert_id});
          // If the id were read after another thread's insert on the same connection, this row
          // would carry that thread's name or number.
          if (row[0]["name"] != "t" + std::to_string(t) || row[0]["prompt"] != std::to_string(i)) ++failures;
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  // Joining first ensures every insert has finished before the totals are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sql_.select(DB, "SELECT count(*) AS n FROM system_prompts", nullptr)[0]["n"], THREADS * ROWS);
}

TEST_F(SqlFacility, PreloadOpensTheDatabaseOrAnswersWhyNot) {
  EXPECT_NO_THROW(preload(sql_, {DB}));
  EXPECT_EQ(sql_.select(DB, "SELECT count(*) AS n FROM interview_settings", nullptr)[0]["n"], 1);

  TempDir other;
  // The directory must exist before the stream opens, since std::ofstream does not create it. The
  // inner block below ends the stream's work, so the text is on disk before the load.
  fs::create_directories(other.path());
  { std::ofstream(other.path() / "halvore.db") << "this is not a database, just some text that is long enough"; }
  SqlPlugin broken(paths::Resolved{other.path(), {}});
  add_main_database(broken);
  try {
    preload(broken, {DB});
    ADD_FAILURE() << "a file that is not a database was loaded";
  } catch (const std::runtime_error& e) {
    // SQLite does not read a file's header when opening it, so the bad content shows up at the
    // first query, the read of the applied migrations. Preload puts the database URL in front of
    // that error.
    EXPECT_STREQ(e.what(),
                 "failed to load database sqlite:halvore.db: cannot read the applied migrations: error returned from "
                 "database: (code: 26) file is not a database");
  }
}

// The commands as the front end calls them, through the dispatcher.
TEST_F(SqlFacility, CommandsAnswerTheShapesTheFrontEndReads) {
  CommandTable table;
  Runtime runtime(2);
  register_sql_plugin(table, sql_);
  Dispatcher dispatcher(table, runtime);
  // Sends one command and waits for its answer, returning the JSON text or the error prefixed with
  // "error: ". The promise is a local captured by reference, so the wait on the future keeps it in
  // scope until resolve has stored an answer; a command that never resolved would block here.
  auto call = [&](const std::string& command, Value args) {
    std::promise<Answer> answer;
    Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    inv.context.window_label = "main";
    inv.resolve = [&answer](Answer a) { answer.set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher.dispatch(std::move(inv)));
    Answer a = answer.get_future().get();
    return a.ok ? json::dump(a.value) : "error: " + a.error;
  };
  EXPECT_EQ(call("plugin:sql|load", {{"db", DB}}), "\"sqlite:halvore.db\"");
  // The result is sent as a two-element array rather than an object: one row affected and last
  // insert id 1.
  EXPECT_EQ(
      call("plugin:sql|execute",
           {{"db", DB}, {"query", "INSERT INTO system_prompts (name, prompt) VALUES (?, ?)"}, {"values", {"a", "b"}}}),
      "[1,1]");
  // The values key may be left out when the query has no placeholders.
  EXPECT_EQ(call("plugin:sql|select", {{"db", DB}, {"query", "SELECT id, name FROM system_prompts"}}),
            R"([{"id":1,"name":"a"}])");
  // A null values argument counts as 0 values, so the single placeholder stays unmatched.
  EXPECT_EQ(call("plugin:sql|select", {{"db", DB}, {"query", "SELECT ? AS v"}, {"values", nullptr}}),
            "error: the query has placeholders for more or fewer values than the 0 values given");
  // "SELECT 1 AS v" is 13 bytes, so length 14 includes one trailing NUL, which is accepted. The
  // next call uses 15 to add a semicolon after it, which turns the NUL at byte 13 into a refusal.
  EXPECT_EQ(call("plugin:sql|select", {{"db", DB}, {"query", std::string("SELECT 1 AS v\0", 14)}}), R"([{"v":1}])");
  EXPECT_EQ(call("plugin:sql|select", {{"db", DB}, {"query", std::string("SELECT 1 AS v\0;", 15)}}),
            "error: the SQL text holds a NUL character at byte 13 with more text after it; SQLite reads no further "
            "than a NUL, so nothing was run");
  EXPECT_EQ(call("plugin:sql|select", {{"db", DB}, {"query", "SELECT 2 AS w"}}), R"([{"w":2}])");
  // A missing required argument is reported with the argument and command names, before any SQL is
  // involved.
  EXPECT_EQ(call("plugin:sql|execute", {{"db", DB}}),
            "error: invalid args `query` for command `plugin:sql|execute`: command plugin:sql|execute missing "
            "required key query");
  EXPECT_EQ(call("plugin:sql|load", {{"db", "sqlite:../x.db"}}),
            "error: invalid database URL `sqlite:../x.db`: expected \"sqlite:\" followed by a file name without a "
            "directory");
  EXPECT_EQ(call("plugin:sql|close", {{"db", DB}}), "true");
  // Closing without a name succeeds even though the previous call already closed the only
  // database.
  EXPECT_EQ(call("plugin:sql|close", Value::object()), "true");
  runtime.stop();
}

}  // namespace
}  // namespace halvore::db

/*
 * Applies the program's migration list to real SQLite files in temporary directories and compares
 * the outcome with expectations written out by hand. Most tests get a connection from the fixture,
 * already migrated or brought to an earlier version with first(n), then query SQLite's own
 * catalogue or run statements that should fire a trigger, cascade or be refused. rows() and one()
 * turn results into text, so that a whole table compares as strings. Other tests cover the
 * migrator itself: what it records, what it refuses, and the state a failed version leaves behind.
 */
#include <gtest/gtest.h>
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/migrator.hpp"
#include "db/sqlite.hpp"

namespace halvore::db {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Every row of a query, each cell as text ("NULL" for null), cells joined by '|'.
std::vector<std::string> rows(Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  // Receives the text after the first statement and is then ignored, so only the first statement
  // of sql runs.
  std::string_view rest;
  Statement st(conn, sql, &rest);
  while (st.step()) {
    std::string line;
    for (int i = 0; i < st.column_count(); ++i) {
      if (i > 0) line += '|';
      Cell c = st.column(i);
      switch (c.type) {
        // Keeps null apart from an empty string, which adds nothing to the line: a null between 1
        // and 2 gives "1|NULL|2", an empty text "1||2".
        case Cell::Type::Null: line += "NULL"; break;
        case Cell::Type::Integer: line += std::to_string(c.integer); break;
        // to_string writes six decimals, so 0.5 appears as "0.500000".
        case Cell::Type::Real: line += std::to_string(c.real); break;
        default: line += c.bytes;
      }
    }
    out.push_back(line);
  }
  return out;
}

std::string one(Connection& conn, const std::string& sql) {
  auto r = rows(conn, sql);
  // The marker tells an empty result from a row holding an empty string.
  return r.empty() ? "<no row>" : r.front();
}

// The first n versions, for building a database as an older program left it. n must not exceed the
// length of the list.
std::vector<Migration> first(size_t n) {
  const auto& all = main::migrations();
  return {all.begin(), all.begin() + static_cast<long>(n)};
}

// Each test has its own directory, removed with the fixture. Repeated calls of open() reach the
// same file, which is how the tests play closing and reopening.
class Migrations : public ::testing::Test {
 protected:
  Connection open() { return Connection::open(dir_.path() / "halvore.db"); }
  Connection migrated() {
    Connection c = open();
    migrate(c, main::migrations());
    return c;
  }
  TempDir dir_;
};

TEST(MigrationList, EightVersionsInOrderWithTheirNames) {
  const std::vector<std::string> names = {"create_system_prompts_table",   "create_chat_history_tables",
                                          "create_corvella_tables",        "add_context_profile_wiki_link",
                                          "add_wiki_folder_sync_settings", "create_ai_usage_events",
                                          "add_prep_agent_profile_type",   "halvore_identity_prompt_names"};
  const auto& list = main::migrations();
  ASSERT_EQ(list.size(), names.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // Versions run from 1 without gaps, so the version at index i is i + 1; first(n) relies on
    // this to mean "up to version n".
    EXPECT_EQ(list[i].version, static_cast<int64_t>(i + 1));
    EXPECT_EQ(list[i].description, names[i]);
    EXPECT_FALSE(list[i].sql.empty());
  }
  EXPECT_EQ(main::DB_URL, "sqlite:halvore.db");
}

// The front end's test stand-in runs the .sql files themselves; the program
// must run the very same bytes.
TEST(MigrationList, CompiledInTextsEqualTheSqlFiles) {
  const fs::path dir = fs::path(HALVORE_SOURCE_DIR) / "src" / "db" / "migrations";
  // The loop below walks only the compiled list, so a .sql file missing from that list would go
  // unnoticed without this count.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".sql") ++files;
  }
  EXPECT_EQ(files, main::migrations().size());
  for (const Migration& m : main::migrations()) {
    char prefix[8];
    // Version 3 becomes "0003_", and with the description the name is
    // "0003_create_corvella_tables.sql".
    std::snprintf(prefix, sizeof prefix, "%04lld_", static_cast<long long>(m.version));
    // Binary mode, so no newline translation hides a difference in bytes.
    std::ifstream in(dir / (prefix + m.description + ".sql"), std::ios::binary);
    ASSERT_TRUE(in) << m.description;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, m.sql) << m.description;
  }
}

TEST_F(Migrations, FreshDatabaseHasExactlyTheSchemaObjects) {
  Connection c = migrated();
  // Indexes that SQLite makes by itself for keys and UNIQUE columns are left out. sqlite_sequence
  // stays in: SQLite creates it once a table uses AUTOINCREMENT. The sort order makes the result
  // comparable with the fixed list.
  std::vector<std::string> objects = rows(
      c, "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name");
  std::vector<std::string> expected = {
      "index|idx_ai_usage_created_at|ai_usage_events",
      "index|idx_ai_usage_model|ai_usage_events",
      "index|idx_ai_usage_provider|ai_usage_events",
      "index|idx_context_profiles_active|context_profiles",
      "index|idx_context_profiles_type|context_profiles",
      "index|idx_context_profiles_wiki_document|context_profiles",
      "index|idx_conversations_updated_at|conversations",
      "index|idx_messages_conversation_id|messages",
      "index|idx_messages_conversation_role|messages",
      "index|idx_messages_conversation_timestamp|messages",
      "index|idx_messages_timestamp|messages",
      "index|idx_system_prompts_name|system_prompts",
      "index|idx_wiki_chunks_document_id|wiki_chunks",
      "table|ai_usage_events|ai_usage_events",
      "table|context_profiles|context_profiles",
      "table|conversations|conversations",
      "table|halvore_migrations|halvore_migrations",
      "table|interview_settings|interview_settings",
      "table|messages|messages",
      "table|prep_agent_sessions|prep_agent_sessions",
      "table|sqlite_sequence|sqlite_sequence",
      "table|system_prompts|system_prompts",
      "table|wiki_chunks|wiki_chunks",
      "table|wiki_documents|wiki_documents",
      "trigger|update_conversation_timestamp_on_message_insert|messages",
      "trigger|update_conversation_timestamp_on_message_update|messages",
      "trigger|update_system_prompts_timestamp|system_prompts",
  };
  EXPECT_EQ(objects, expected);
}

// Columns as "name type notnull default pk", and index columns with their
// order, written out from the schema the front end relies on.
TEST_F(Migrations, FreshDatabaseHasTheDeclaredColumnsDefaultsAndIndexColumns) {
  Connection c = migrated();
  // Joining with || gives null as soon as one part is null, so a missing default is written as
  // "-". For example, "rag_enabled INTEGER 1 1 0" means NOT NULL, default 1, not in the primary
  // key.
  auto columns = [&](const std::string& table) {
    return rows(c,
                "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') || ' ' || pk "
                "FROM pragma_table_info('" +
                    table + "') ORDER BY cid");
  };
  const std::string now = "datetime('now')";
  // Within a table the columns stand in creation order. ALTER TABLE adds at the end, so
  // wiki_document_id, context_strategy and profile_type follow updated_at.
  std::map<std::string, std::vector<std::string>> expected = {
      {"system_prompts",
       {"id INTEGER 0 - 1", "name TEXT 1 - 0", "prompt TEXT 1 - 0", "created_at TEXT 1 " + now + " 0",
        "updated_at TEXT 1 " + now + " 0"}},
      {"conversations", {"id TEXT 0 - 1", "title TEXT 1 - 0", "created_at INTEGER 1 - 0", "updated_at INTEGER 1 - 0"}},
      {"messages",
       {"id TEXT 0 - 1", "conversation_id TEXT 1 - 0", "role TEXT 1 - 0", "content TEXT 1 - 0",
        "timestamp INTEGER 1 - 0", "attached_files TEXT 0 - 0"}},
      {"context_profiles",
       {"id INTEGER 0 - 1", "name TEXT 1 - 0", "job_description TEXT 1 '' 0", "prep_notes TEXT 1 '' 0",
        "resume TEXT 1 '' 0", "is_active INTEGER 1 0 0", "created_at TEXT 1 " + now + " 0",
        "updated_at TEXT 1 " + now + " 0", "wiki_document_id INTEGER 0 - 0", "context_strategy TEXT 1 'auto' 0",
        "profile_type TEXT 1 'generic' 0"}},
      {"wiki_documents",
       {"id INTEGER 0 - 1", "title TEXT 1 - 0", "source_name TEXT 1 '' 0", "content TEXT 1 - 0",
        "content_hash TEXT 1 - 0", "created_at TEXT 1 " + now + " 0", "updated_at TEXT 1 " + now + " 0"}},
      {"wiki_chunks",
       {"id INTEGER 0 - 1", "document_id INTEGER 1 - 0", "chunk_index INTEGER 1 - 0", "text TEXT 1 - 0",
        "embedding TEXT 1 - 0"}},
      {"interview_settings",
       {"id INTEGER 0 - 1", "rag_enabled INTEGER 1 1 0", "embedding_model TEXT 1 'text-embedding-3-small' 0",
        "embedding_api_key TEXT 1 '' 0", "wiki_sync_path TEXT 1 '' 0", "wiki_sync_enabled INTEGER 1 0 0"}},
      {"ai_usage_events",
       {"id INTEGER 0 - 1", "created_at INTEGER 1 - 0", "provider_id TEXT 1 - 0", "model_id TEXT 1 - 0",
        "source TEXT 1 - 0", "input_tokens INTEGER 1 0 0", "output_tokens INTEGER 1 0 0",
        "estimated_cost_usd REAL 1 0 0", "had_image INTEGER 1 0 0"}},
      {"prep_agent_sessions",
       {"id TEXT 0 - 1", "messages_json TEXT 1 '[]' 0", "interview_type TEXT 0 - 0", "user_intent TEXT 1 '' 0",
        "job_description TEXT 1 '' 0", "resume TEXT 1 '' 0", "extra_notes TEXT 1 '' 0", "prep_markdown TEXT 1 '' 0",
        "status TEXT 1 'active' 0", "context_profile_id INTEGER 0 - 0", "created_at TEXT 1 " + now + " 0",
        "updated_at TEXT 1 " + now + " 0"}},
  };
  for (const auto& [table, cols] : expected) EXPECT_EQ(columns(table), cols) << table;

  // index_xinfo also lists the rowid that SQLite appends to an index; key = 1 keeps the declared
  // columns. A name that does not exist gives no rows, hence an empty string and a failed
  // comparison.
  auto index = [&](const std::string& name) {
    auto r = rows(c, "SELECT name || CASE desc WHEN 1 THEN ' DESC' ELSE '' END FROM pragma_index_xinfo('" + name +
                         "') WHERE key = 1 ORDER BY seqno");
    std::string joined;
    for (const auto& s : r) joined += (joined.empty() ? "" : ",") + s;
    return joined;
  };
  std::map<std::string, std::string> indexes = {
      {"idx_system_prompts_name", "name"},
      {"idx_conversations_updated_at", "updated_at DESC"},
      {"idx_messages_conversation_id", "conversation_id"},
      {"idx_messages_timestamp", "timestamp"},
      {"idx_messages_conversation_timestamp", "conversation_id,timestamp"},
      {"idx_messages_conversation_role", "conversation_id,role,timestamp"},
      {"idx_context_profiles_active", "is_active"},
      {"idx_context_profiles_wiki_document", "wiki_document_id"},
      {"idx_context_profiles_type", "profile_type"},
      {"idx_wiki_chunks_document_id", "document_id"},
      {"idx_ai_usage_created_at", "created_at DESC"},
      {"idx_ai_usage_model", "model_id"},
      {"idx_ai_usage_provider", "provider_id"},
  };
  for (const auto& [name, cols] : indexes) EXPECT_EQ(index(name), cols) << name;

  // Foreign keys: the two cascades, and none on the loose links.
  EXPECT_EQ(rows(c, "SELECT \"table\" || '.' || \"to\" || ' ' || on_delete FROM pragma_foreign_key_list('messages')"),
            std::vector<std::string>{"conversations.id CASCADE"});
  // A row reads "parent.column action", so this also fixes which column the key points to.
  EXPECT_EQ(
      rows(c, "SELECT \"table\" || '.' || \"to\" || ' ' || on_delete FROM pragma_foreign_key_list('wiki_chunks')"),
      std::vector<std::string>{"wiki_documents.id CASCADE"});
  // No declared key means that deleting the target leaves these rows alone, as the cascade test
  // shows in practice.
  EXPECT_TRUE(rows(c, "SELECT 1 FROM pragma_foreign_key_list('context_profiles')").empty());
  EXPECT_TRUE(rows(c, "SELECT 1 FROM pragma_foreign_key_list('prep_agent_sessions')").empty());
}

TEST_F(Migrations, FreshDatabaseHoldsExactlyOneSettingsRow) {
  Connection c = migrated();
  // The empty cells between the bars are the two text settings, the API key and the sync path:
  // empty strings, not null. The row comes from the migrations, as nothing is inserted here.
  EXPECT_EQ(rows(c,
                 "SELECT id, rag_enabled, embedding_model, embedding_api_key, wiki_sync_path, wiki_sync_enabled "
                 "FROM interview_settings"),
            std::vector<std::string>{"1|1|text-embedding-3-small|||0"});
  EXPECT_EQ(one(c, "SELECT group_concat(version) FROM halvore_migrations"), "1,2,3,4,5,6,7,8");
}

TEST_F(Migrations, ReopeningAMigratedDatabaseChangesNothing) {
  { Connection c = migrated(); }
  // The first connection was closed by the scope above, so this one reads what was really written
  // to the file.
  Connection c = open();
  std::string schema_before = one(c, "SELECT group_concat(sql, ';') FROM sqlite_master");
  std::vector<std::string> record_before = rows(c, "SELECT * FROM halvore_migrations ORDER BY version");
  // Counts rows changed through this connection. It would reveal rows rewritten with equal values,
  // which the two comparisons of content cannot see.
  int64_t changes_before = c.total_changes();
  migrate(c, main::migrations());
  EXPECT_EQ(c.total_changes(), changes_before);
  EXPECT_EQ(one(c, "SELECT group_concat(sql, ';') FROM sqlite_master"), schema_before);
  EXPECT_EQ(rows(c, "SELECT * FROM halvore_migrations ORDER BY version"), record_before);
}

TEST_F(Migrations, AnOlderDatabaseReceivesOnlyTheMissingVersions) {
  {
    Connection c = open();
    // Stops at version 5 and adds a user's row, which must survive the later versions. Its name is
    // none of the built-in ones, so version 8 leaves it as it is.
    migrate(c, first(5));
    c.exec("INSERT INTO system_prompts (name, prompt) VALUES ('mine', 'text')");
  }
  Connection c = migrated();
  EXPECT_EQ(one(c, "SELECT group_concat(version) FROM halvore_migrations"), "1,2,3,4,5,6,7,8");
  EXPECT_EQ(one(c, "SELECT name FROM system_prompts"), "mine");
  // The column belongs to version 7, so its presence shows that the later SQL really ran and was
  // not merely recorded.
  EXPECT_EQ(one(c, "SELECT count(*) FROM pragma_table_info('context_profiles') WHERE name = 'profile_type'"), "1");
}

TEST_F(Migrations, RefusesWhatWasNotMadeByThisListOrThisProgram) {
  struct Case {
    std::string name;
    std::function<void(Connection&)> prepare;
    std::vector<Migration> list;
    std::string error_part;
  };
  auto changed = main::migrations();
  // Index 2 is version 3. A trailing space changes nothing for SQLite, yet the migrator must
  // refuse it: the text itself has to match what was applied.
  changed[2].sql += " ";
  std::vector<Case> cases = {
      {"changed text", [](Connection& c) { migrate(c, main::migrations()); }, changed,
       "migration 3 (create_corvella_tables) was changed after it was applied to this database"},
      {"applied version unknown to the list", [](Connection& c) { migrate(c, main::migrations()); }, first(7),
       "migration 8 (halvore_identity_prompt_names) was applied to this database but is unknown"},
      {"tables without our record", [](Connection& c) { c.exec("CREATE TABLE other (x)"); }, main::migrations(),
       "the database was not created by this program"},
  };
  for (const Case& k : cases) {
    // Each case starts from its own empty file; a record left by one would change the answer for
    // the next.
    TempDir dir;
    Connection c = Connection::open(dir.path() / "x.db");
    k.prepare(c);
    // The names of all objects before the refused call. Comparing them afterwards shows that a
    // refusal creates nothing, not even the migrator's own table in a foreign database.
    std::string before = one(c, "SELECT group_concat(name) FROM sqlite_master");
    try {
      migrate(c, k.list);
      // Reports and goes on, so the remaining cases still run.
      ADD_FAILURE() << k.name << ": opened";
    } catch (const MigrationError& e) {
      EXPECT_NE(std::string(e.what()).find(k.error_part), std::string::npos) << k.name << ": " << e.what();
    }
    EXPECT_EQ(one(c, "SELECT group_concat(name) FROM sqlite_master"), before) << k.name;
  }
}

TEST_F(Migrations, AFailingVersionStopsThereAndLeavesLaterOnesUnapplied) {
  Connection c = open();
  // Versions 1 to 3 make the table without this column, so the hand-made one below collides when
  // version 4 adds it.
  migrate(c, first(3));
  // A column that version 4 adds, already present (a database changed by hand).
  c.exec("ALTER TABLE context_profiles ADD COLUMN wiki_document_id INTEGER");
  try {
    migrate(c, main::migrations());
    FAIL() << "migrated";
  } catch (const MigrationError& e) {
    // The whole text is compared: version, name, SQLite's code and its message all have to reach
    // the caller.
    EXPECT_EQ(std::string(e.what()),
              "migration 4 (add_context_profile_wiki_link) failed: error returned from database: (code: 1) "
              "duplicate column name: wiki_document_id");
  }
  // The record ends at the last version that succeeded, so the next attempt begins with version 4
  // again.
  EXPECT_EQ(one(c, "SELECT max(version) FROM halvore_migrations"), "3");
  // Version 4 ran as one unit: its index is not there either; version 5 never ran.
  EXPECT_TRUE(rows(c, "SELECT 1 FROM sqlite_master WHERE name = 'idx_context_profiles_wiki_document'").empty());
  EXPECT_TRUE(rows(c, "SELECT 1 FROM pragma_table_info('interview_settings') WHERE name = 'wiki_sync_path'").empty());
}

// A NUL inside a migration's text would make SQLite skip what follows it; the
// version fails instead, and the connection stays usable.
TEST_F(Migrations, AMigrationTextWithANulInsideFailsAndRunsNothing) {
  Connection c = open();
  // The length is given because the constructor would otherwise stop at the NUL. Each statement is
  // 19 characters, so the NUL is byte 19 and the total is 19 + 1 + 19 = 39.
  std::vector<Migration> list = {{1, "with_nul", std::string("CREATE TABLE a (x);\0CREATE TABLE b (x);", 39)}};
  try {
    migrate(c, list);
    FAIL() << "migrated";
  } catch (const MigrationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "migration 1 (with_nul) failed: the SQL text holds a NUL character at byte 19 with more text after "
              "it; SQLite reads no further than a NUL, so nothing was run");
  }
  EXPECT_TRUE(rows(c, "SELECT name FROM sqlite_master WHERE name IN ('a', 'b')").empty());
  // The record table exists but holds no row: the failed version is not marked as applied.
  EXPECT_EQ(one(c, "SELECT count(*) FROM halvore_migrations"), "0");

  // Walking a text statement by statement always gets past a NUL.
  std::string_view rest = std::string_view("SELECT 1;\0\0", 11);
  Statement st(c, rest, &rest);
  EXPECT_TRUE(rest.empty());
  // Here real SQL follows the NUL. Throwing is the only way not to lose it silently, whether the
  // NUL comes after a statement or, as in the last case, before one.
  rest = std::string_view("SELECT 1;\0SELECT 2", 18);
  EXPECT_THROW(Statement(c, rest, &rest), std::invalid_argument);
  EXPECT_THROW(Statement(c, std::string_view("\0SELECT 1", 9), &rest), std::invalid_argument);
}

TEST_F(Migrations, SystemPromptTimestampTrigger) {
  Connection c = migrated();
  // Dates far in the past, so a timestamp written by the trigger cannot be mistaken for the
  // inserted one.
  c.exec(
      "INSERT INTO system_prompts (name, prompt, created_at, updated_at) "
      "VALUES ('a', 'x', '2000-01-01 00:00:00', '2000-01-01 00:00:00')");
  c.exec("UPDATE system_prompts SET prompt = 'y' WHERE name = 'a'");
  // The minute of slack absorbs the time between the update and this query. Dates in this format
  // sort correctly as plain text.
  EXPECT_EQ(one(c, "SELECT updated_at >= datetime('now', '-1 minute') FROM system_prompts"), "1");
  EXPECT_EQ(one(c, "SELECT created_at FROM system_prompts"), "2000-01-01 00:00:00");

  // An update that sets updated_at itself keeps its value; the trigger must not overwrite it with
  // the current time.
  c.exec("UPDATE system_prompts SET prompt = 'z', updated_at = '2001-02-03 04:05:06' WHERE name = 'a'");
  EXPECT_EQ(one(c, "SELECT updated_at FROM system_prompts"), "2001-02-03 04:05:06");
}

TEST_F(Migrations, MessagesMoveTheirConversationsTimestampEvenBackwards) {
  Connection c = migrated();
  // The conversation starts at 5000, later than the message to come. The insert at 3000 must still
  // win, since the trigger copies the message's time and takes no maximum.
  c.exec("INSERT INTO conversations VALUES ('c1', 't', 100, 5000)");
  c.exec(
      "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m1', 'c1', 'user', 'hi', 3000)");
  EXPECT_EQ(one(c, "SELECT updated_at FROM conversations"), "3000");
  // The same holds for the second trigger, which fires on updates of a message.
  c.exec("UPDATE messages SET timestamp = 7000 WHERE id = 'm1'");
  EXPECT_EQ(one(c, "SELECT updated_at FROM conversations"), "7000");
}

TEST_F(Migrations, DeletesCascadeOnlyWhereDeclared) {
  Connection c = migrated();
  // One exec runs the whole script. Parents come before their children because foreign keys are
  // enforced; profile 1 points to document 1 and session s1 to profile 1, both without a declared
  // key.
  c.exec(R"(
    INSERT INTO conversations VALUES ('c1', 't', 1, 1), ('c2', 't', 1, 1);
    INSERT INTO messages (id, conversation_id, role, content, timestamp)
      VALUES ('m1', 'c1', 'user', 'a', 1), ('m2', 'c1', 'assistant', 'b', 2), ('m3', 'c2', 'system', 'c', 3);
    INSERT INTO wiki_documents (id, title, content, content_hash) VALUES (1, 'd', 'x', 'h'), (2, 'e', 'y', 'h');
    INSERT INTO wiki_chunks (document_id, chunk_index, text, embedding) VALUES (1, 0, 'a', '[]'), (2, 0, 'b', '[]');
    INSERT INTO context_profiles (id, name, wiki_document_id) VALUES (1, 'p', 1);
    INSERT INTO prep_agent_sessions (id, context_profile_id) VALUES ('s1', 1);
  )");
  // Takes m1 and m2 along; m3 belongs to c2 and stays.
  c.exec("DELETE FROM conversations WHERE id = 'c1'");
  EXPECT_EQ(one(c, "SELECT group_concat(id) FROM messages"), "m3");
  c.exec("DELETE FROM wiki_documents WHERE id = 2");
  EXPECT_EQ(one(c, "SELECT group_concat(document_id) FROM wiki_chunks"), "1");
  // The profile sits between two loose links: the session that names it and the document it names
  // must both survive. Document 1 is the one counted, as document 2 was deleted above.
  c.exec("DELETE FROM context_profiles WHERE id = 1");
  EXPECT_EQ(one(c, "SELECT count(*) FROM prep_agent_sessions"), "1");
  EXPECT_EQ(one(c, "SELECT count(*) FROM wiki_documents"), "1");
}

TEST_F(Migrations, ConstraintsRefuseBadRows) {
  Connection c = migrated();
  // With this parent in place the 'bot' row can fail only on its role, and the 'nope' row only on
  // its missing conversation.
  c.exec("INSERT INTO conversations VALUES ('c1', 't', 1, 1)");
  struct Case {
    const char* sql;
    const char* error_part;
  };
  // Id 1 is refused as a duplicate because the migrations already inserted that row, and id 2 by
  // the check, so the settings table can never hold a second row. Code 787 is SQLite's extended
  // code for a foreign key: 19 + 3 * 256.
  const Case cases[] = {
      {"INSERT INTO interview_settings (id) VALUES (2)", "CHECK constraint failed"},
      {"INSERT INTO interview_settings (id) VALUES (1)", "UNIQUE constraint failed: interview_settings.id"},
      {"INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m', 'c1', 'bot', 'x', 1)",
       "CHECK constraint failed"},
      {"INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES ('m', 'nope', 'user', 'x', 1)",
       "(code: 787) FOREIGN KEY constraint failed"},
      {"INSERT INTO context_profiles (name, is_active) VALUES ('p', 2)", "CHECK constraint failed"},
      {"UPDATE interview_settings SET rag_enabled = 2", "CHECK constraint failed"},
      {"UPDATE interview_settings SET wiki_sync_enabled = 5", "CHECK constraint failed"},
      {"INSERT INTO system_prompts (name) VALUES ('no prompt')", "NOT NULL constraint failed: system_prompts.prompt"},
  };
  for (const Case& k : cases) {
    try {
      c.exec(k.sql);
      ADD_FAILURE() << k.sql << ": accepted";
    } catch (const SqliteError& e) {
      EXPECT_NE(std::string(e.what()).find(k.error_part), std::string::npos) << k.sql << ": " << e.what();
      // rfind at 0 tests the start: errors from SQLite carry this prefix and the code.
      EXPECT_EQ(std::string(e.what()).rfind("error returned from database: (code: ", 0), 0u) << e.what();
    }
  }
  // The usage flag has no CHECK.
  EXPECT_NO_THROW(
      c.exec("INSERT INTO ai_usage_events (created_at, provider_id, model_id, source, had_image) "
             "VALUES (1, 'p', 'm', 's', 2)"));
}

TEST_F(Migrations, Version8RenamesBuiltInPromptNames) {
  // The dash is written as its UTF-8 bytes, so the names do not depend on how the source file is
  // encoded.
  const std::string full = "Halvore \xE2\x80\x94 Full Answer";
  const std::string corvella_full = "Corvella \xE2\x80\x94 Full Answer";
  const std::string cheat = "Halvore \xE2\x80\x94 Cheat Sheet";
  const std::string corvella_cheat = "Corvella \xE2\x80\x94 Cheat Sheet";
  const std::string ti = "Technical Interview (Default)";
  struct Case {
    std::vector<std::string> before;  // by id
    std::vector<std::string> after;
  };
  // The default interview name becomes the full-answer name only when no full-answer row exists,
  // under the old brand or the new. Hence {ti} is renamed, while {ti, corvella_full} and {full,
  // ti} keep ti. Names with the old brand change in place, and a user's own name is left alone.
  const Case cases[] = {
      {{ti, corvella_full}, {ti, full}}, {{ti}, {full}},
      {{ti, ti}, {full, full}},  // the condition is judged once per statement
      {{full, ti}, {full, ti}},          {{corvella_cheat, "Mine"}, {cheat, "Mine"}},
  };
  for (const Case& k : cases) {
    TempDir dir;
    Connection c = Connection::open(dir.path() / "x.db");
    // Stops before version 8, so the names are in place when it runs.
    migrate(c, first(7));
    for (const std::string& name : k.before) {
      std::string_view rest;
      // The statement ends with each round and is closed before migrate() runs on the same
      // connection. Rows are inserted in list order, so ids follow the order of before.
      Statement st(c, "INSERT INTO system_prompts (name, prompt) VALUES (?, 'p')", &rest);
      st.bind_text(1, name);
      st.step();
    }
    migrate(c, main::migrations());
    EXPECT_EQ(rows(c, "SELECT name FROM system_prompts ORDER BY id"), k.after) << k.before.front();
  }
}

}  // namespace
}  // namespace halvore::db

// The settings file through its commands, on real files in a folder of the
// test's own.

#include "provider/settings_store.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "support/temp_dir.hpp"

namespace halvore::provider {
namespace {

constexpr const char* MODEL_TEXT =
    R"({"provider":"acme","name":"Acme 1","id":"m1","model":"acme-1","description":"d","modality":"text,image","isAvailable":true})";

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { register_settings_store_commands(table, runtime, data_dir); }

  // The command's answer as compact JSON, or "error: {text}".
  std::string call(const std::string& name, const std::string& args = "{}") {
    const Command* command = table.find(name);
    if (!command) return "not registered";
    try {
      Invocation inv;
      inv.command = name;
      inv.args = json::parse(args);
      auto answer = command->async(CallContext{}, read_args(*command, inv));
      return json::dump(asio::co_spawn(runtime.io(), std::move(answer), asio::use_future).get());
    } catch (const CommandError& e) {
      return std::string("error: ") + e.what();
    }
  }

  std::filesystem::path file() const { return dir.path() / "data" / "com.torvender.halvore" / "secure_storage.json"; }
  bool exists() const { return std::filesystem::exists(file()); }
  void put(const std::string& contents) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << contents;
  }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string save_args(const std::string& value) {
    return R"({"items":[{"key":"selected_halvore_model","value":)" + json::dump(json::Value(value)) + "}]}";
  }

  testing::TempDir dir;
  DataDirResolver data_dir = [this] { return paths::Resolved{dir.path() / "data" / "com.torvender.halvore", {}}; };
  Runtime runtime{2};
  CommandTable table;
};

TEST_F(SettingsStore, NoFile) {
  EXPECT_EQ(call("secure_storage_get"), R"({"selected_halvore_model":null})");
  EXPECT_TRUE(std::filesystem::is_directory(file().parent_path())) << "even a read creates the folder";
  EXPECT_EQ(call("secure_storage_remove", R"({"keys":["selected_halvore_model","any key at all"]})"), "null");
  EXPECT_FALSE(exists());
  EXPECT_EQ(read_selected_model(data_dir), std::nullopt);

  EXPECT_EQ(call("secure_storage_save", R"({"items":[]})"), "null");
  EXPECT_EQ(contents(), R"({"selected_halvore_model":null})");
}

TEST_F(SettingsStore, FileContentsTable) {
  struct Case {
    std::string file;
    std::string get;     // the answer of secure_storage_get
    std::string remove;  // the answer of removing the selection
    std::string after_remove;
  };
  const std::string dup = R"({"selected_halvore_model":"a","selected_halvore_model":"b"})";
  const Case cases[] = {
      {"{}", R"({"selected_halvore_model":null})", "null", R"({"selected_halvore_model":null})"},
      {" \n{\"selected_halvore_model\":\"x\"}\n ", R"({"selected_halvore_model":"x"})", "null",
       R"({"selected_halvore_model":null})"},
      {R"({"other":1,"selected_halvore_model":"x"})", R"({"selected_halvore_model":"x"})", "null",
       R"({"selected_halvore_model":null})"},
      {"", "error: Failed to parse storage file: EOF while parsing a value at line 1 column 0",
       "error: Failed to parse storage file: EOF while parsing a value at line 1 column 0", ""},
      {"null", "error: Failed to parse storage file: invalid type: null, expected struct SecureStorage",
       "error: Failed to parse storage file: invalid type: null, expected struct SecureStorage", "null"},
      {dup, "error: Failed to parse storage file: duplicate field `selected_halvore_model`",
       "error: Failed to parse storage file: duplicate field `selected_halvore_model`", dup},
      {R"({"selected_halvore_model":5})",
       "error: Failed to parse storage file: invalid type: integer `5`, expected a string",
       "error: Failed to parse storage file: invalid type: integer `5`, expected a string",
       R"({"selected_halvore_model":5})"},
      {"{} x", "error: Failed to parse storage file: trailing characters at line 1 column 4",
       "error: Failed to parse storage file: trailing characters at line 1 column 4", "{} x"},
      {"\xff{}", "error: Failed to read storage file: stream did not contain valid UTF-8",
       "error: Failed to read storage file: stream did not contain valid UTF-8", "\xff{}"},
  };
  for (const auto& c : cases) {
    put(c.file);
    EXPECT_EQ(call("secure_storage_get"), c.get) << c.file;
    EXPECT_EQ(call("secure_storage_remove", R"({"keys":["selected_halvore_model"]})"), c.remove) << c.file;
    EXPECT_EQ(contents(), c.after_remove) << c.file;

    // A save starts afresh from an unparsable file (not from an unreadable one).
    put(c.file);
    std::string saved = call("secure_storage_save", save_args("m"));
    if (c.get.find("Failed to read") != std::string::npos) {
      EXPECT_EQ(saved, c.get);
      EXPECT_EQ(contents(), c.file);
    } else {
      EXPECT_EQ(saved, "null") << c.file;
      EXPECT_EQ(contents(), R"({"selected_halvore_model":"m"})") << c.file;
    }
  }
}

TEST_F(SettingsStore, SaveAppliesItemsInOrderAndRefusesOtherKeysWithoutWriting) {
  EXPECT_EQ(call("secure_storage_save",
                 R"({"items":[["selected_halvore_model","first"],{"key":"selected_halvore_model","value":""}]})"),
            "null");
  EXPECT_EQ(contents(), R"({"selected_halvore_model":""})") << "the last item wins, an empty text stays a text";

  put(R"({"selected_halvore_model":"kept","extra":true})");
  const std::string before = contents();
  for (const char* key : {"Selected_halvore_model", "selected_halvore_model ", "other", ""}) {
    std::string args = std::string(R"({"items":[{"key":"selected_halvore_model","value":"new"},{"key":)") +
                       json::dump(json::Value(key)) + R"(,"value":"x"}]})";
    EXPECT_EQ(call("secure_storage_save", args), std::string("error: Invalid storage key: ") + key);
    EXPECT_EQ(call("secure_storage_remove",
                   std::string(R"({"keys":["selected_halvore_model",)") + json::dump(json::Value(key)) + "]}"),
              std::string("error: Invalid storage key: ") + key);
    EXPECT_EQ(contents(), before) << "byte for byte";
  }
}

TEST_F(SettingsStore, ArgumentsAreCheckedBeforeTheCommandRuns) {
  put(R"({"selected_halvore_model":"kept"})");
  EXPECT_EQ(call("secure_storage_save", R"({"items":[{"key":"selected_halvore_model","value":{"a":1}}]})"),
            "error: invalid args `items` for command `secure_storage_save`: invalid type: map, expected a string");
  EXPECT_EQ(call("secure_storage_save", "{}"),
            "error: invalid args `items` for command `secure_storage_save`: command secure_storage_save missing "
            "required key items");
  EXPECT_EQ(contents(), R"({"selected_halvore_model":"kept"})");
}

TEST_F(SettingsStore, SelectedModelIsReadStrictly) {
  struct Case {
    std::string stored;
    bool is_model;
  };
  const Case cases[] = {
      {MODEL_TEXT, true},
      {R"({"x":[1],"provider":"acme","name":"Acme 1","id":"m1","model":"acme-1","description":"d","modality":"text,image","isAvailable":true})",
       true},
      {R"(["acme","Acme 1","m1","acme-1","d","text,image",true])", true},
      {R"({"provider":"acme","name":"Acme 1","id":"m1","model":"acme-1","description":"d","modality":"text,image"})",
       false},
      {R"({"provider":"acme","name":"Acme 1","id":"m1","model":"acme-1","description":"d","modality":"t","isAvailable":"true"})",
       false},
      {R"({"provider":null,"name":"Acme 1","id":"m1","model":"acme-1","description":"d","modality":"t","isAvailable":true})",
       false},
      {"", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(call("secure_storage_save", save_args(c.stored)), "null");
    EXPECT_EQ(call("secure_storage_get"), json::dump(json::Value::object({{"selected_halvore_model", c.stored}})))
        << "returned as stored";
    std::optional<Model> m = read_selected_model(data_dir);
    ASSERT_EQ(m.has_value(), c.is_model) << c.stored;
    if (m) {
      EXPECT_EQ(m->provider, "acme");
      EXPECT_EQ(m->model, "acme-1");
      EXPECT_TRUE(m->is_available);
    }
  }
  put("null");
  try {
    read_selected_model(data_dir);
    ADD_FAILURE() << "an unparsable file is an error";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to parse storage file: invalid type: null, expected struct SecureStorage");
  }
}

TEST_F(SettingsStore, PathFailures) {
  data_dir = [] { return paths::Resolved{std::nullopt, "no home directory"}; };
  table = CommandTable();
  register_settings_store_commands(table, runtime, data_dir);
  EXPECT_EQ(call("secure_storage_get"), "error: Failed to get app data directory: no home directory");

  put("{}");
  const auto blocker = dir.path() / "blocker";
  std::ofstream(blocker) << "a file where a folder should be";
  data_dir = [blocker] { return paths::Resolved{blocker / "app", {}}; };
  table = CommandTable();
  register_settings_store_commands(table, runtime, data_dir);
  EXPECT_EQ(call("secure_storage_save", R"({"items":[]})"),
            "error: Failed to create app data directory: Not a directory (os error 20)");
}

TEST_F(SettingsStore, WriteFailureLeavesTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  put(R"({"selected_halvore_model":"old"})");
  std::filesystem::permissions(file().parent_path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::string answer = call("secure_storage_save", save_args("new"));
  std::filesystem::permissions(file().parent_path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(answer, "error: Failed to write storage file: Permission denied (os error 13)");
  EXPECT_EQ(contents(), R"({"selected_halvore_model":"old"})");
}

TEST_F(SettingsStore, ConcurrentSavesAlwaysLeaveAParsableFile) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      try {
        storage_get(data_dir);
      } catch (const CommandError&) {
        ++bad_reads;
      }
    }
  });
  std::vector<std::future<std::string>> saves;
  for (int i = 0; i < 50; ++i) {
    saves.push_back(std::async(std::launch::async, [this, i] {
      return call("secure_storage_save", save_args(std::string(static_cast<size_t>(i) * 40, 'a' + i % 26)));
    }));
  }
  for (auto& s : saves) EXPECT_EQ(s.get(), "null");
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_NO_THROW(storage_get(data_dir));
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsStore, AProcessKilledDuringSavesLeavesTheOldOrTheNewFile) {
  const std::string small = "s";
  const std::string large(200000, 'L');
  ASSERT_NO_THROW(storage_save(data_dir, {{"selected_halvore_model", small}}));
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves for ever, alternating two contents, until killed.
      for (unsigned i = 0;; ++i) {
        try {
          storage_save(data_dir, {{"selected_halvore_model", i % 2 ? large : small}});
        } catch (...) {
          _exit(3);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + round * 1500));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped saving on its own";
    SecureStorage s = storage_get(data_dir);
    ASSERT_TRUE(s.selected_halvore_model == small || s.selected_halvore_model == large) << "round " << round;
  }
}

TEST(SettingsStoreModel, IsWrittenInDeclaredOrder) {
  Model m = json::read<Model>(json::parse(
      R"({"isAvailable":false,"modality":"t","description":"d","model":"x","id":"i","name":"n","provider":"p","extra":1})"));
  EXPECT_EQ(json::dump(json::write(m)),
            R"({"provider":"p","name":"n","id":"i","model":"x","description":"d","modality":"t","isAvailable":false})");
}

}  // namespace
}  // namespace halvore::provider

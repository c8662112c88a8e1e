/*
 * Checks the steps around an update download: reading the settings from an environment, ordering
 * version texts, reading the manifest, and putting a new program in place of the old one.
 * Settings, versions and manifests are plain values in memory, while the install test works on
 * real files in a directory of its own. The manifest cases rest on the version order, since a
 * version that is not newer ends the reading early. A StagedFile is written piece by piece and
 * then either installed or dropped, and the test counts the files left after both.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace halvore::updater {
namespace {

TEST(Updater, SettingsComeFromTheEnvironmentAndNoHostMeansNoEndpoint) {
  // A host that is unset and one that is set but empty both give no endpoint.
  EXPECT_EQ(updater_settings(env::Environment::fixed({})).endpoint, "");
  EXPECT_EQ(updater_settings(env::Environment::fixed({{"HALVORE_UPDATE_HOST", ""}})).endpoint, "");
  UpdaterSettings s = updater_settings(
      env::Environment::fixed({{"HALVORE_UPDATE_HOST", "https://u.example//"}, {"HALVORE_UPDATE_PUBKEY", "k"}}));
  // Both trailing slashes of the host are dropped before the path is added, so the address has no
  // double slash.
  EXPECT_EQ(s.endpoint, "https://u.example/api/update");
  EXPECT_EQ(s.public_key, "k");
}

TEST(Updater, OrdersVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Number parts compare as numbers: 100 is above 99 and rc.10 above rc.2, though text order says
  // the opposite. A leading v and a +build part do not count. A pre-release is below its release,
  // a word is above a number in the same place, and a longer pre-release is above its own
  // beginning.
  const Case cases[] = {
      {"0.1.31", "0.1.31", 0},       {"0.1.32", "0.1.31", 1},
      {"0.2.0", "0.1.99", 1},        {"0.1.100", "0.1.99", 1},
      {"v1.0.0", "1.0.0", 0},        {"1.0.0+build.5", "1.0.0", 0},
      {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0-a.b", "1.0.0-a", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    // The swapped call must give the exact negative, so the result has to be -1, 0 or 1 and not
    // just any number of the right sign.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order);
  }
  // Exactly three numbers are required, with no empty parts. The last text has a number above
  // 18446744073709551615, the largest that 64 bits hold, and must be refused instead of wrapping.
  for (const char* bad :
       {"", "1.0", "1.0.0.0", "1.x.0", "1.0.0-", "1..0", "-1.0.0", "1.0.0-a..b", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(compare_versions(bad, "1.0.0"), ManifestError);
  }
}

TEST(Updater, ReadsTheManifest) {
  const json::Value entry = {{"url", "http://127.0.0.1/b"}, {"signature", "c2ln"}};
  const json::Value full = {{"version", "0.1.32"},
                            {"notes", "## New"},
                            {"pub_date", "2026-12-01T00:00:00Z"},
                            {"platforms", {{"linux-x86_64", entry}}}};
  auto found = read_manifest(full, "0.1.31", "linux-x86_64");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->version, "0.1.32");
  EXPECT_EQ(found->current_version, "0.1.31");
  EXPECT_EQ(found->body, "## New");
  EXPECT_EQ(found->date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(found->url, "http://127.0.0.1/b");
  EXPECT_EQ(found->signature, "c2ln");
  EXPECT_EQ(found->raw, full);

  // Same or older: no update, whatever else the manifest holds.
  EXPECT_FALSE(read_manifest({{"version", "0.1.31"}}, "0.1.31", "linux-x86_64").has_value());
  // A `platforms` of the wrong type raises no error here because the version is compared first.
  EXPECT_FALSE(read_manifest({{"version", "0.0.9"}, {"platforms", 3}}, "0.1.31", "linux-x86_64").has_value());
  // Notes and date may be missing.
  auto bare = read_manifest({{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", entry}}}}, "0.1.31", "linux-x86_64");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->body, "");

  // Cases about later fields use version 1.0.0, which is newer than 0.1.31; with an older one the
  // reading would end before the field under test.
  const std::pair<json::Value, std::string> bad[] = {
      {json::Value::array(), "not a JSON object"},
      {{{"notes", "x"}}, "no `version`"},
      {{{"version", 2}}, "`version` is not a text"},
      {{{"version", "soon"}}, "invalid version \"soon\""},
      {{{"version", "1.0.0"}}, "no `platforms`"},
      {{{"version", "1.0.0"}, {"platforms", {{"linux-aarch64", entry}}}}, "no build for linux-x86_64"},
      {{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}},
       "no `platforms.linux-x86_64.signature`"},
      {{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", 1}, {"signature", "s"}}}}}},
       "`platforms.linux-x86_64.url` is not a text"},
      {{{"version", "1.0.0"}, {"notes", 5}, {"platforms", {{"linux-x86_64", entry}}}}, "`notes` is not a text"},
  };
  for (const auto& [manifest, error] : bad) {
    SCOPED_TRACE(json::dump(manifest));
    try {
      read_manifest(manifest, "0.1.31", "linux-x86_64");
      ADD_FAILURE() << "accepted";
    } catch (const ManifestError& e) {
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
  }
}

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the direct entries of the folder, which shows whether a staging file was left behind.
size_t files_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

TEST(Updater, InstallReplacesTheProgramKeepingThePreviousOne) {
  testing::TempDir dir;
  const auto program = dir.path() / "halvore";
  std::ofstream(program) << "old program";
  // Set explicitly because the mode of a newly created file depends on the umask. The installed
  // program must end up with the same mode.
  ASSERT_EQ(::chmod(program.c_str(), 0750), 0);

  // A download that is dropped (refused, broken off) leaves nothing behind.
  {
    StagedFile staged(program);
    staged.write("half");
    // Staging beside the program keeps both in one folder, so the new file can take its place by a
    // rename without crossing file systems.
    EXPECT_EQ(staged.path().parent_path(), dir.path());
  }
  EXPECT_EQ(files_in(dir.path()), 1u);
  EXPECT_EQ(contents(program), "old program");

  {
    StagedFile staged(program);
    staged.write("new ");
    staged.write("program");
    staged.install(program);
  }
  EXPECT_EQ(contents(program), "new program");
  EXPECT_EQ(contents(previous_program_path(program)), "old program");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The new program and the previous one; the staging file no longer has a name of its own.
  EXPECT_EQ(files_in(dir.path()), 2u);

  remove_previous_program(program);
  EXPECT_FALSE(std::filesystem::exists(previous_program_path(program)));
  EXPECT_EQ(contents(program), "new program");
}

TEST(Updater, InstallIntoAFolderThatCannotBeWrittenFailsClearly) {
  // The constructor itself throws, so an unwritable folder is known before any data has been
  // written.
  EXPECT_THROW(StagedFile(std::filesystem::path("/nonexistent-dir/halvore")), std::runtime_error);
}

}  // namespace
}  // namespace halvore::updater

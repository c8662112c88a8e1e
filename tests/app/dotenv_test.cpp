/*
 * Checks the .env parser on text alone, then the loader on real files in temporary directories.
 * The parser tests compare whole entry lists and exact error texts. The loader tests write files
 * with chosen modes and owners, call load_from on a directory, and look at both the returned
 * report and the process environment. Since that environment is shared by the whole process, the
 * fixture clears its variables around each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/dotenv.hpp"

namespace halvore::dotenv {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// The inner block closes the stream, and so flushes the text, before the mode changes. The
// explicit chmod is needed because the mode at creation is narrowed by the umask.
void write_file(const fs::path& p, const std::string& text, mode_t mode = 0600) {
  { std::ofstream(p, std::ios::binary) << text; }
  ::chmod(p.c_str(), mode);
}

// Copies the value, since the pointer from getenv may not survive a later setenv or unsetenv. An
// unset variable stays distinct from an empty one.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The variables these tests set, removed before and after each test.
class DotenvLoad : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* n : {"HALVORE_DOTENV_A", "HALVORE_DOTENV_B", "HALVORE_DOTENV_NEAR"}) unsetenv(n);
  }
  TempDir dir_;
};

TEST(DotenvParse, UsualSyntax) {
  const std::string text =
      "# comment line\n"
      "\n"
      "PLAIN=value\n"
      "  SPACED  =  padded value   \n"
      "export EXPORTED=yes\n"
      "EMPTY=\n"
      "COMMENTED=abc # trailing comment\n"
      "URL=http://host/page#frag\n"
      "SINGLE='raw \\n $HOME # kept'\n"
      "DOUBLE=\"line1\\nline2 \\\"q\\\" \\\\ \\$x\"  # after\n"
      "MULTI=\"first\n"
      "second\"\n"
      "dotted.name_1=ok\n"
      "EQUALS=a=b=c\n";
  // Entries are compared in file order. A # ends an unquoted value only in the COMMENTED case,
  // after a blank, and not inside the URL; single quotes keep \n as two characters, while double
  // quotes turn it into a line break.
  std::vector<Entry> expected = {
      {"PLAIN", "value"},
      {"SPACED", "padded value"},
      {"EXPORTED", "yes"},
      {"EMPTY", ""},
      {"COMMENTED", "abc"},
      {"URL", "http://host/page#frag"},
      {"SINGLE", "raw \\n $HOME # kept"},
      {"DOUBLE", "line1\nline2 \"q\" \\ $x"},
      {"MULTI", "first\nsecond"},
      {"dotted.name_1", "ok"},
      {"EQUALS", "a=b=c"},
  };
  EXPECT_EQ(parse(text), expected);
  // Windows line ends must not leave a carriage return in the value, quoted or not.
  EXPECT_EQ(parse("A=1\r\nB='2'\r\n"), (std::vector<Entry>{{"A", "1"}, {"B", "2"}}));
}

TEST(DotenvParse, MalformedLinesNameTheirLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"A=1\nno equals sign\n", "line 2: expected '=' after no"},
      {"=value\n", "line 1: expected a variable name"},
      {"1ABC=x\n", "line 1: expected a variable name"},
      {"A='open\n", "line 1: unterminated single quote"},
      {"A=\"open\n", "line 1: unterminated double quote"},
      {"A=\"x\" junk\n", "line 1: unexpected text after the value"},
      {"A=\"a\nb\"\nB C=1\n", "line 3: expected '=' after B"},
  };
  for (const auto& [text, error] : cases) {
    try {
      parse(text);
      // Reached only when parse does not throw; it records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << text << ": parsed";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.what(), error) << text;
    }
  }
}

TEST_F(DotenvLoad, FindsTheNearestFileUpwardAndKeepsSetVariables) {
  fs::create_directories(dir_.path() / "a" / "b" / "c");
  write_file(dir_.path() / ".env", "HALVORE_DOTENV_A=from-root\nHALVORE_DOTENV_NEAR=root\n");
  write_file(dir_.path() / "a" / ".env", "HALVORE_DOTENV_A=from-a\nHALVORE_DOTENV_B=from-a\n");
  fs::create_directories(dir_.path() / "a" / "b" / ".env");  // a directory of that name is passed over
  setenv("HALVORE_DOTENV_A", "already set", 1);

  Report r = load_from(dir_.path() / "a" / "b" / "c");
  EXPECT_EQ(r.outcome, Outcome::Loaded);
  EXPECT_EQ(r.file, dir_.path() / "a" / ".env");
  // The file in "a" holds two variables, but HALVORE_DOTENV_A is already set and is not
  // overwritten, so only HALVORE_DOTENV_B counts.
  EXPECT_EQ(r.applied, 1u);
  EXPECT_EQ(env("HALVORE_DOTENV_A"), "already set");
  EXPECT_EQ(env("HALVORE_DOTENV_B"), "from-a");
  EXPECT_EQ(env("HALVORE_DOTENV_NEAR"), std::nullopt);  // only the first file found is loaded
}

TEST_F(DotenvLoad, UntrustedOrMalformedFilesLoadNothing) {
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    uid_t owner;  // -1: the running user
    Outcome outcome;
  };
  // Modes are octal: 0620 adds write for the group and 0602 for others, while 0644 only lets them
  // read. The malformed case has a good first line, to show that nothing is applied unless the
  // whole file parses.
  const Case cases[] = {
      {"group writable", "HALVORE_DOTENV_A=x\n", 0620, static_cast<uid_t>(-1), Outcome::Untrusted},
      {"world writable", "HALVORE_DOTENV_A=x\n", 0602, static_cast<uid_t>(-1), Outcome::Untrusted},
      {"another user's", "HALVORE_DOTENV_A=x\n", 0644, 65534, Outcome::Untrusted},
      {"malformed after a good line", "HALVORE_DOTENV_A=x\nbroken line\n", 0600, static_cast<uid_t>(-1),
       Outcome::Failed},
      {"own and read-only to others", "HALVORE_DOTENV_A=x\n", 0644, static_cast<uid_t>(-1), Outcome::Loaded},
  };
  for (const Case& k : cases) {
    // Only root can give a file to another user, so without root this one case is skipped and the
    // others still run.
    if (k.owner != static_cast<uid_t>(-1) && geteuid() != 0) {
      std::cout << "skipping '" << k.name << "': changing a file's owner needs root\n";
      continue;
    }
    TempDir dir;
    write_file(dir.path() / ".env", k.text, k.mode);
    if (k.owner != static_cast<uid_t>(-1)) {
      ASSERT_EQ(::chown((dir.path() / ".env").c_str(), k.owner, -1), 0);
    }
    // A case that loads would otherwise leave the variable set for the next one.
    unsetenv("HALVORE_DOTENV_A");
    ::testing::internal::CaptureStderr();
    Report r = load_from(dir.path());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.outcome, k.outcome) << k.name;
    EXPECT_EQ(env("HALVORE_DOTENV_A").has_value(), k.outcome == Outcome::Loaded) << k.name;
    if (k.outcome == Outcome::Untrusted) {
      EXPECT_EQ(err, "Ignoring " + (dir.path() / ".env").string() +
                         ": it must belong to you or root and must not be writable by group or others\n")
          << k.name;
    } else {
      // A malformed file prints nothing here; the loader reports it only through the outcome.
      EXPECT_EQ(err, "") << k.name;
    }
  }
}

TEST_F(DotenvLoad, NoFileAnywhereIsQuiet) {
  // The temporary directory's parents may hold a .env of their own; start
  // from a directory whose whole chain we control as far as possible.
  Report r = load_from(dir_.path());
  // A file found above the temporary directory belongs to the machine, not to the test, so the
  // test is skipped.
  if (r.outcome != Outcome::NotFound) GTEST_SKIP() << "a .env exists above " << dir_.path();
  EXPECT_TRUE(r.file.empty());
}

}  // namespace
}  // namespace halvore::dotenv

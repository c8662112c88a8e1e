// The verifier against files made by the minisign tool itself (tests/data/updater:
// a public key, a small build, its signature, the same build signed with
// another key and with the legacy algorithm).
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/base64.hpp"

namespace halvore::updater {
namespace {

// Binary mode keeps the bytes as they were signed. A file that cannot be opened gives an empty
// text, not an error.
std::string read_data(const std::string& name) {
  std::ifstream in(std::string(HALVORE_TEST_DATA_DIR) + "/updater/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds the outer base64 layer, around a whole key or signature file, that the two parse functions
// take off again.
std::string base64_of(const std::string& text) {
  return base64::encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Changes the first match only, and returns the text as it was when there is none.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Checks `signature_text` for `file` with the test key the way an update is
// checked; the error text, or "" when it verifies.
std::string check(const std::string& signature_text, const std::string& file) {
  try {
    PublicKey key = parse_public_key_base64(base64_of(read_data("key.pub")));
    Signature sig = parse_signature_base64(base64_of(signature_text));
    FileDigest digest;
    // In two pieces, as a download arrives.
    digest.update(std::string_view(file).substr(0, file.size() / 3));
    // For the 3000-byte build the pieces are 1000 and 2000 bytes; for the empty file both are
    // empty.
    digest.update(std::string_view(file).substr(file.size() / 3));
    verify(key, sig, digest.finish());
    return "";
  } catch (const SignatureError& e) {
    return e.what();
  }
}

TEST(Minisign, VerifiesWhatTheToolSignedAndRefusesEveryAlteration) {
  const std::string build = read_data("build.bin");
  const std::string sig = read_data("build.bin.minisig");
  // Cases below change byte 1500 and cut at 2048, and a data file that cannot be opened reads as
  // empty, so the test stops here if the size is off.
  ASSERT_EQ(build.size(), 3000u);
  // The text between the first two line ends: with these at 10 and 30 it starts at 11 and has 30 -
  // 10 - 1 = 19 characters.
  const std::string second_line =
      sig.substr(sig.find('\n') + 1, sig.find('\n', sig.find('\n') + 1) - sig.find('\n') - 1);

  struct Case {
    const char* name;
    std::string signature;
    std::string file;
    std::string error;  // a part of the expected text; "" for success
  };
  std::string other_file = build;
  other_file[1500] ^= 1;
  // The CRLF case nests its calls because each one changes a single place. The malformed case
  // swaps four characters for four, so the alphabet is at fault and not the length. The short line
  // keeps 40 characters, which is still whole base64 but only 30 bytes, where a minisign signature
  // line holds 74.
  const Case cases[] = {
      {"good", sig, build, ""},
      {"good with CRLF line ends", replaced(replaced(replaced(sig, "\n", "\r\n"), "e\n", "e\r\n"), "=\n", "=\r\n"),
       build, ""},
      {"one changed byte in the file", sig, other_file, "does not match the downloaded file"},
      {"truncated file", sig, build.substr(0, 2048), "does not match the downloaded file"},
      {"empty file", sig, "", "does not match the downloaded file"},
      {"signed by another key", read_data("build.bin.other-key.minisig"), build,
       "not with the configured key 738162F52DC8BB98"},
      {"tampered trusted comment", replaced(sig, "file:build.bin", "file:other.bin"), build,
       "trusted comment does not match"},
      {"legacy algorithm", read_data("build.bin.legacy.minisig"), build, "legacy"},
      {"malformed base64", replaced(sig, second_line.substr(10, 4), "!!!!"), build, "not valid base64"},
      {"signature line cut short", replaced(sig, second_line, second_line.substr(0, 40)), build, "wrong length"},
      {"not a signature file", "hello\n", build, "not a minisign signature file"},
      {"missing trusted comment line", replaced(sig, "trusted comment: ", "comment: "), build,
       "not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = check(c.signature, c.file);
    // Success needs its own comparison: searching for "" finds a match in any text, so a refusal
    // would pass as well.
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

TEST(Minisign, ReadsTheConfiguredKeyAndRefusesMalformedOnes) {
  const std::string pub = read_data("key.pub");
  const std::string config = base64_of(pub);
  // 152 base64 characters stand for 112 to 114 bytes, the whole two-line key file and not just its
  // key line.
  EXPECT_EQ(config.size(), 152u);
  EXPECT_EQ(key_id_text(parse_public_key_base64(config).key_id), "738162F52DC8BB98");

  // The one-letter change keeps the key's length, so it is refused for its algorithm. The last key
  // line is sound base64 but holds only two bytes.
  const std::pair<std::string, std::string> bad[] = {
      {"", "not a minisign public key file"},
      {"not base64!", "not valid base64"},
      {base64_of("untrusted comment: x\n"), "not a minisign public key file"},
      {base64_of(replaced(pub, "RWSY", "RXSY")), "not an Ed25519 key"},
      {base64_of("untrusted comment: x\nRWQ=\n"), "wrong length"},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    try {
      parse_public_key_base64(text);
      // Records a failure without leaving the loop, so the remaining keys are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const SignatureError& e) {
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace halvore::updater

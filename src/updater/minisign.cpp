/*
 * Turns minisign key and signature texts into raw bytes and checks them against a file's digest.
 * The base64 forms are unwrapped to the file text first; its lines are then split and the data
 * lines decoded a second time. Decoded data starts with two algorithm bytes and eight key id
 * bytes, followed by the key or the signature. The file's content passes through FileDigest piece
 * by piece, and verify takes the finished digest. Malformed input and failed checks surface as
 * SignatureError.
 */
#include "updater/minisign.hpp"

#include <cstring>
#include <vector>

#include "lib/base64.hpp"

namespace halvore::updater {

namespace {

// The trailing space belongs to the prefix, so a line that ends at the colon is refused.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// A file's lines are short; a longer text is not a key or signature file.
constexpr size_t MAX_FILE_TEXT = 64 * 1024;

// sodium_init may be called repeatedly: it returns 1 when the library is already set up, and only
// a negative result is a failure.
void init_sodium() {
  if (sodium_init() < 0) throw SignatureError("cannot initialise the signature library");
}

// The lines of a small text file: "\n" separated, a "\r" before it dropped,
// one final line break allowed.
std::vector<std::string_view> lines_of(std::string_view text, std::string_view what) {
  if (text.size() > MAX_FILE_TEXT) throw SignatureError(std::string(what) + " is too long");
  std::vector<std::string_view> lines;
  // The lines are views into the caller's text, which must outlive them. "a\nb\n" gives two lines,
  // but "a\n\n" gives "a" and an empty one, which matters because the parsers demand an exact
  // count.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<uint8_t> decode_line(std::string_view line, std::string_view what) {
  try {
    return base64::decode(line);
  } catch (const base64::DecodeError& e) {
    throw SignatureError(std::string(what) + " is not valid base64: " + e.what());
  }
}

std::string decode_file_text(std::string_view text, std::string_view what) {
  // Limits the encoded text, before memory is spent on decoding it.
  if (text.size() > MAX_FILE_TEXT) throw SignatureError(std::string(what) + " is too long");
  std::vector<uint8_t> bytes;
  try {
    bytes = base64::decode(text);
  } catch (const base64::DecodeError& e) {
    throw SignatureError(std::string(what) + " is not valid base64: " + e.what());
  }
  return std::string(bytes.begin(), bytes.end());
}

// Does no bounds check: the caller must already know that offset + N bytes are there.
template <size_t N>
void copy_to(std::array<uint8_t, N>& out, const std::vector<uint8_t>& bytes, size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Goes from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (size_t i = id.size(); i-- > 0;) {
    out += HEX[id[i] >> 4];
    out += HEX[id[i] & 15];
  }
  return out;
}

PublicKey parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text, "The public key");
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    throw SignatureError("The public key is not a minisign public key file");
  auto bytes = decode_line(lines[1], "The public key");
  // 2 + 8 + 32 = 42 bytes. The exact length is what makes the indexing and the copies from offsets
  // 2 and 10 below valid.
  if (bytes.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) throw SignatureError("The public key has the wrong length");
  if (bytes[0] != 'E' || bytes[1] != 'd') throw SignatureError("The public key is not an Ed25519 key");
  PublicKey key;
  copy_to(key.key_id, bytes, 2);
  copy_to(key.key, bytes, 10);
  return key;
}

PublicKey parse_public_key_base64(std::string_view text) {
  return parse_public_key(decode_file_text(text, "The public key"));
}

Signature parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text, "The signature");
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
    throw SignatureError("The signature is not a minisign signature file");
  auto bytes = decode_line(lines[1], "The signature");
  if (bytes.size() != 2 + 8 + crypto_sign_BYTES) throw SignatureError("The signature has the wrong length");
  // Only the case of the second letter separates this from the accepted "ED". It is tested on its
  // own so that the user is told how to sign instead.
  if (bytes[0] == 'E' && bytes[1] == 'd')
    throw SignatureError(
        "The signature is of the legacy kind, which is not accepted (sign with a prehashed signature)");
  if (bytes[0] != 'E' || bytes[1] != 'D') throw SignatureError("The signature's algorithm is not supported");
  auto global = decode_line(lines[3], "The trusted comment's signature");
  if (global.size() != crypto_sign_BYTES) throw SignatureError("The trusted comment's signature has the wrong length");
  Signature sig;
  copy_to(sig.key_id, bytes, 2);
  copy_to(sig.signature, bytes, 10);
  // Kept exactly as it stands after the prefix, because verify checks a signature over these very
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  copy_to(sig.global_signature, global, 0);
  return sig;
}

Signature parse_signature_base64(std::string_view text) {
  return parse_signature(decode_file_text(text, "The signature"));
}

FileDigest::FileDigest() {
  init_sodium();
  // No key is used. The output length is part of the BLAKE2b parameters, so it has to equal the
  // size that finish asks for.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileDigest::update(std::span<const uint8_t> bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

void FileDigest::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Ends the hash state: call it once, after the last update.
std::array<uint8_t, crypto_generichash_BYTES_MAX> FileDigest::finish() {
  std::array<uint8_t, crypto_generichash_BYTES_MAX> out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

void verify(const PublicKey& key, const Signature& signature,
            const std::array<uint8_t, crypto_generichash_BYTES_MAX>& digest) {
  init_sodium();
  // Repeated here so that the check holds for a caller that has not compared the ids itself.
  if (signature.key_id != key.key_id)
    throw SignatureError("The signature was made with key " + key_id_text(signature.key_id) +
                         ", not with the configured key " + key_id_text(key.key_id));
  // The signed message is the 64-byte digest, not the file's content.
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    throw SignatureError("The signature does not match the downloaded file");
  // The trusted comment is signed together with the file's signature.
  std::vector<uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  // Signature first, then comment, the order in which they were signed. A changed comment fails
  // below even when the file itself matches.
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    throw SignatureError("The trusted comment does not match its signature");
}

}  // namespace halvore::updater

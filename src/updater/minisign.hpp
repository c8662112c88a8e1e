// Minisign signatures, checked with libsodium: the public key and signature
// file formats, the BLAKE2b-512 digest of the signed file, and the two
// Ed25519 checks (the digest, then the signature together with its trusted
// comment). Only prehashed signatures ("ED") are accepted: the signing side
// makes nothing else, and the legacy form would need the whole file in memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sodium.h>

namespace halvore::updater {

// A key or signature that cannot be read, or a check that failed. what() is
// the reason, meant for the user.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, crypto_sign_BYTES> global_signature{};
};

// The key id as minisign prints it: the eight bytes read as a little-endian
// number, in upper-case hex.
std::string key_id_text(const KeyId& id);

// A public-key file's text: an "untrusted comment:" line, then the base64 of
// "Ed", the key id and the key. Throws SignatureError.
PublicKey parse_public_key(std::string_view file_text);
// The same file given as base64 of its whole text (how the configuration
// carries it). Throws SignatureError.
PublicKey parse_public_key_base64(std::string_view text);

// A signature file's text: the untrusted comment line, the base64 of the
// algorithm, key id and signature, the "trusted comment:" line and the base64
// of the global signature. Throws SignatureError.
Signature parse_signature(std::string_view file_text);
Signature parse_signature_base64(std::string_view text);

// The BLAKE2b-512 digest of a file, fed piece by piece.
class FileDigest {
 public:
  FileDigest();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  std::array<uint8_t, crypto_generichash_BYTES_MAX> finish();

 private:
  crypto_generichash_state state_{};
};

// Checks that `signature` was made by `key` over the file whose digest is
// `digest`, and that its trusted comment is the signed one. Throws
// SignatureError naming the failed check.
void verify(const PublicKey& key, const Signature& signature,
            const std::array<uint8_t, crypto_generichash_BYTES_MAX>& digest);

}  // namespace halvore::updater

// Minisign signatures checked with libsodium: public keys, detached signatures (pure Ed25519 "Ed"
// and BLAKE2b-512 prehashed "ED"), and the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::minisign {

struct PublicKey {
  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is BLAKE2b-512 of the file
  std::array<uint8_t, 8> keyId{};
  std::array<uint8_t, 64> sig{};
  std::string trustedComment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> globalSig{};
};

// Result of a parse: the value or the reason it was refused.
template <typename T>
struct Parsed {
  std::optional<T> value;
  std::string error;
};

// Decodes standard base64 (padding required, no whitespace inside). Nothing on bad input.
std::optional<std::string> decode_base64(std::string_view text);

// A public key given as the base64 text of a minisign .pub file (what the build carries), as the
// text of that file, or as its bare key line ("RWQ...").
Parsed<PublicKey> parse_public_key(std::string_view text);

// A signature given as the base64 text of a .minisig file (what the update feed carries) or as the
// text of that file.
Parsed<Signature> parse_signature(std::string_view text);

// Hex form of a key id as minisign prints it: the little-endian id as an upper-case hex number,
// without leading zeros.
std::string key_id_hex(const std::array<uint8_t, 8>& id);

// Checks the signature of the file at `path` against `key`: key ids must match, the file's
// signature and the global signature over the trusted comment must both verify. Empty string when
// valid, otherwise the reason. The file is read in chunks for prehashed signatures; a legacy "Ed"
// signature needs the whole file in memory and is refused above `maxLegacyBytes`.
std::string verify_file(const PublicKey& key, const Signature& sig, const std::string& path,
                       uint64_t maxLegacyBytes = 256ull * 1024 * 1024);

// The same over bytes in memory.
std::string verify_bytes(const PublicKey& key, const Signature& sig, std::string_view data);

}  // namespace tavo::minisign

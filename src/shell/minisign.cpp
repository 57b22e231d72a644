/*
 * Parses minisign public keys and signatures from text and checks update packages against them.
 * Parsing turns the text into fixed-size id, key and signature arrays, so the verify functions can
 * rely on those lengths. Verification first compares key ids, then checks the package signature
 * over the raw bytes or their BLAKE2b hash, and last the global signature that binds the trusted
 * comment. Parse failures come back in Parsed::error, and verify functions return an empty string
 * for success. The code that calls libsodium goes through ensure_sodium first, directly or by way
 * of decode_base64 or check_preamble.
 */
#include "shell/minisign.h"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace tavo::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static makes sodium_init run once, even with several threads arriving together. It returns 1
// when the library was already initialised, so 0 and 1 both count as success and only a negative
// result fails.
bool ensure_sodium() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trim_all(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

// Empty lines are kept, because the parsers pick lines by position; a final newline adds no extra
// line, so "a\n\nb\n" gives "a", "" and "b". The views point into `text`, which must outlive them.
// One trailing '\r' is removed, so CRLF files parse too, but other spaces stay.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  for (auto& l : lines) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The text of a minisign file, from either the file's text or the base64 of it.
std::optional<std::string> file_text(std::string_view text) {
  text = trim_all(text);
  // Plain file text is recognised first by its opening comment; only otherwise is the input tried
  // as base64. The decoded result must open with the same comment, so a bare key line is turned
  // down here and left to parse_public_key.
  if (starts_with(text, kUntrusted)) return std::string(text);
  auto decoded = decode_base64(text);
  if (decoded && starts_with(trim_all(*decoded), kUntrusted)) return decoded;
  return std::nullopt;
}

Parsed<PublicKey> key_from_line(std::string_view line) {
  auto raw = decode_base64(trim_line(line));
  // The layout is 2 algorithm bytes, 8 key id bytes and 32 key bytes, 42 in all. The exact size
  // test is what keeps the fixed offsets of the copies below inside the buffer.
  if (!raw || raw->size() != 42) return {std::nullopt, "kunci publik update rusak (panjangnya salah)"};
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return {std::nullopt, "kunci publik update bukan kunci Ed25519"};
  PublicKey key;
  std::memcpy(key.keyId.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return {key, {}};
}

std::string check_global(const PublicKey& key, const Signature& sig) {
  // The global signature covers the 64 signature bytes followed directly by the comment text, so a
  // 10-byte comment gives a 74-byte message. This ties the comment to this one signature: it can't
  // be moved to another.
  std::string msg(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  msg += sig.trustedComment;
  if (crypto_sign_verify_detached(sig.globalSig.data(), reinterpret_cast<const unsigned char*>(msg.data()),
                                  msg.size(), key.key.data()) != 0) {
    return "komentar tepercaya pada tanda tangan update tidak cocok";
  }
  return {};
}

std::string check_preamble(const PublicKey& key, const Signature& sig) {
  if (!ensure_sodium()) return "libsodium tidak bisa dimulai";
  // A differing id means another key made the signature, so the user gets both ids instead of a
  // plain mismatch. Equal ids prove nothing by themselves; the signature checks still have to
  // follow.
  if (key.keyId != sig.keyId) {
    return "tanda tangan update dibuat dengan kunci lain (" + key_id_hex(sig.keyId) + ", bukan " +
           key_id_hex(key.keyId) + ")";
  }
  return {};
}

constexpr const char* kBadSignature = "tanda tangan update tidak cocok dengan isi paket";

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!ensure_sodium()) return std::nullopt;
  if (text.empty()) return std::string();
  // Four base64 characters give three bytes, and the extra 3 cover a rounded-down division. A
  // 56-character key line gets 45 bytes of room for its 42; `len` later cuts the string to the
  // real size.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // Given an end pointer, libsodium stops at the first character it can't use and still reports
  // success. Without this comparison, valid base64 followed by other text would be accepted.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string key_id_hex(const std::array<uint8_t, 8>& id) {
  char buf[17];
  // Bytes are written from last to first because the id is little-endian. Each call also writes a
  // terminating zero that the next one overwrites, hence 17 bytes for 16 digits. An id of 01
  // followed by seven zero bytes becomes 0000000000000001 and is returned as "1"; an all-zero id
  // keeps one digit.
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
  // minisign prints the id as a plain number: no leading zeros.
  std::string_view hex(buf, 16);
  while (hex.size() > 1 && hex.front() == '0') hex.remove_prefix(1);
  return std::string(hex);
}

Parsed<PublicKey> parse_public_key(std::string_view text) {
  text = trim_all(text);
  if (text.empty()) return {std::nullopt, "kunci publik update tidak diatur di build ini"};
  // `file` owns the text that `lines` points into, so both stay within this block. The key is on
  // the second line, after the untrusted comment, which is not checked further.
  if (auto file = file_text(text)) {
    auto lines = split_lines(*file);
    if (lines.size() < 2) return {std::nullopt, "kunci publik update rusak (baris kunci tidak ada)"};
    return key_from_line(lines[1]);
  }
  // A bare key line has no newline and decodes to exactly 42 bytes.
  if (text.find('\n') == std::string_view::npos) {
    auto parsed = key_from_line(text);
    if (parsed.value) return parsed;
  }
  return {std::nullopt, "kunci publik update rusak"};
}

Parsed<Signature> parse_signature(std::string_view text) {
  auto file = file_text(text);
  if (!file) return {std::nullopt, "tanda tangan update rusak"};
  auto lines = split_lines(*file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. Further lines are ignored.
  if (lines.size() < 4) return {std::nullopt, "tanda tangan update tidak lengkap"};
  auto raw = decode_base64(trim_line(lines[1]));
  // 2 algorithm bytes, 8 key id bytes and 64 signature bytes make 74; the copies below depend on
  // that size.
  if (!raw || raw->size() != 74) return {std::nullopt, "tanda tangan update rusak (panjangnya salah)"};
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return {std::nullopt, "algoritme tanda tangan update tidak dikenal"};
  }
  std::memcpy(sig.keyId.data(), raw->data() + 2, 8);
  std::memcpy(sig.sig.data(), raw->data() + 10, 64);
  // This line isn't trimmed like its neighbours: its text is part of the signed message, and
  // dropping a trailing space would make check_global fail.
  std::string_view trusted = lines[2];
  if (!starts_with(trusted, kTrusted)) return {std::nullopt, "tanda tangan update tanpa komentar tepercaya"};
  sig.trustedComment = std::string(trusted.substr(kTrusted.size()));
  auto global = decode_base64(trim_line(lines[3]));
  if (!global || global->size() != 64) return {std::nullopt, "tanda tangan global update rusak"};
  std::memcpy(sig.globalSig.data(), global->data(), 64);
  return {sig, {}};
}

std::string verify_bytes(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto e = check_preamble(key, sig); !e.empty()) return e;
  int rc;
  if (sig.prehashed) {
    // The prehashed form signs the 64-byte unkeyed BLAKE2b hash instead of the data. The length
    // must stay at the maximum, since a shorter hash is a different value and no signature would
    // match.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    rc = crypto_sign_verify_detached(sig.sig.data(), hash, sizeof hash, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.sig.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data());
  }
  if (rc != 0) return kBadSignature;
  return check_global(key, sig);
}

std::string verify_file(const PublicKey& key, const Signature& sig, const std::string& path,
                       uint64_t maxLegacyBytes) {
  if (auto e = check_preamble(key, sig); !e.empty()) return e;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "paket update tidak bisa dibaca";
  // Pure Ed25519 needs the whole message in one piece, so the size is checked before the buffer is
  // allocated. A file of exactly maxLegacyBytes is still accepted.
  if (!sig.prehashed) {
    in.seekg(0, std::ios::end);
    auto size = static_cast<uint64_t>(in.tellg());
    if (size > maxLegacyBytes) return "paket update terlalu besar untuk tanda tangan lama (Ed)";
    in.seekg(0);
    std::string data(size, '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) return "paket update tidak bisa dibaca";
    return verify_bytes(key, sig, data);
  }
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  // The last read usually comes up short and sets the stream's fail state, yet gcount still tells
  // how many bytes arrived. Hashing by that count keeps the tail: 100000 bytes are hashed as 65536
  // and then 34464.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = in.gcount();
    if (n > 0) crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), static_cast<size_t>(n));
  }
  // Reaching the end of the file also stops the loop, so only bad() separates a real read error
  // from a normal finish.
  if (in.bad()) return "paket update tidak bisa dibaca";
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&st, hash, sizeof hash);
  if (crypto_sign_verify_detached(sig.sig.data(), hash, sizeof hash, key.key.data()) != 0) return kBadSignature;
  return check_global(key, sig);
}

}  // namespace tavo::minisign

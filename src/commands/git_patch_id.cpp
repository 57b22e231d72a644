// Stable patch ids, read the way `git patch-id --stable` reads a patch: per file, the SHA-1 of the
// patch text without whitespace and without the hunk headers' line numbers (and, for a binary
// file, of the two blob ids of its index line); the sum of the files' hashes is the id, so their
// order does not count.
#include "commands/git_patch_id.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tavo {
namespace {

class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  Sha1() { reset(); }

  void update(std::string_view data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    length_ += n;
    while (n > 0) {
      const size_t take = std::min(n, sizeof block_ - used_);
      std::memcpy(block_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == sizeof block_) {
        compress();
        used_ = 0;
      }
    }
  }

  // The digest of everything given since the last reset; starts anew.
  Digest finish() {
    const uint64_t bits = length_ * 8;
    block_[used_++] = 0x80;
    if (used_ > 56) {
      std::memset(block_ + used_, 0, sizeof block_ - used_);
      compress();
      used_ = 0;
    }
    std::memset(block_ + used_, 0, 56 - used_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    compress();
    Digest out{};
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    }
    reset();
    return out;
  }

 private:
  static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void reset() {
    h_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    length_ = 0;
    used_ = 0;
  }

  void compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t(block_[4 * i]) << 24) | (uint32_t(block_[4 * i + 1]) << 16) |
             (uint32_t(block_[4 * i + 2]) << 8) | uint32_t(block_[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  std::array<uint32_t, 5> h_{};
  uint64_t length_ = 0;
  uint8_t block_[64]{};
  size_t used_ = 0;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The commit of a "commit <hash>" header line; empty for any other line.
std::string header_hash(std::string_view line) {
  if (!starts_with(line, "commit ") || line.size() < 7 + 40) return {};
  const std::string_view hash = line.substr(7, 40);
  if (!std::all_of(hash.begin(), hash.end(), is_hex)) return {};
  return std::string(hash);
}

std::string without_space(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (!is_space(c)) out.push_back(c);
  }
  return out;
}

// The count of digits at the start of `s`, and their value.
size_t digits_at(std::string_view s, int* value) {
  size_t n = 0;
  long v = 0;
  while (n < s.size() && is_digit(s[n])) {
    if (v < 100000000) v = v * 10 + (s[n] - '0');
    ++n;
  }
  if (value) *value = static_cast<int>(v);
  return n;
}

// "@@ -a,b +c,d @@": the lines the hunk takes from before (b) and after (d); a missing count is 1.
// Stops at the first piece that does not read, having set what it read.
void scan_hunk_header(std::string_view line, int* before, int* after) {
  std::string_view q = line.substr(4);
  size_t n = digits_at(q, nullptr);
  if (n < q.size() && q[n] == ',') {
    q.remove_prefix(n + 1);
    n = digits_at(q, before);
  } else {
    *before = 1;
  }
  if (n == 0 || n + 1 >= q.size() || q[n] != ' ' || q[n + 1] != '+') return;
  std::string_view r = q.substr(n + 2);
  n = digits_at(r, nullptr);
  if (n < r.size() && r[n] == ',') {
    r.remove_prefix(n + 1);
    digits_at(r, after);
  } else {
    *after = 1;
  }
}

using Sum = std::array<uint8_t, 20>;

// Adds the hash of what `ctx` was given to the sum, byte by byte with carry, and starts `ctx` anew.
void add_hash(Sum& sum, Sha1& ctx) {
  const Sha1::Digest d = ctx.finish();
  unsigned carry = 0;
  for (size_t i = 0; i < sum.size(); ++i) {
    carry += unsigned(sum[i]) + unsigned(d[i]);
    sum[i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

struct OnePatch {
  size_t length = 0;  // characters hashed: 0 when the commit showed no change
  Sum sum{};
  std::string next;  // the hash of the commit whose header ended this patch, if one did
};

constexpr size_t kMaxBlobIdText = 64;

// Reads one commit's patch from `pos` on, up to the next commit's header (which it consumes) or
// the end of the patch.
OnePatch read_one_patch(std::string_view text, size_t& pos) {
  OnePatch out;
  int before = -1;
  int after = -1;
  bool binary = false;
  std::string preBlob, postBlob;
  Sha1 ctx;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;

    if (starts_with(line, "\\ ") && line.size() > 12) continue;  // "\ No newline at end of file"
    if (std::string hash = header_hash(line); !hash.empty()) {
      out.next = std::move(hash);
      break;
    }
    if (out.length == 0 && !starts_with(line, "diff ")) continue;

    if (before == -1) {
      if (starts_with(line, "Binary files")) {
        binary = true;
        before = 0;
        ctx.update(preBlob);
        ctx.update(postBlob);
        add_hash(out.sum, ctx);
        continue;
      }
      if (starts_with(line, "index ")) {
        const size_t dots = line.find("..");
        if (dots != std::string_view::npos) {
          const size_t space = line.find(' ', dots);
          const size_t blobEnd = space != std::string_view::npos ? space : line.size() - 1;
          preBlob = std::string(line.substr(6, std::min(dots - 6, kMaxBlobIdText)));
          postBlob = std::string(line.substr(dots + 2, std::min(blobEnd - dots - 2, kMaxBlobIdText)));
        }
        continue;
      }
      if (starts_with(line, "--- ")) {
        before = after = 1;
      } else if (!is_alpha(line[0])) {
        break;
      }
    }

    if (binary) {
      if (starts_with(line, "diff ")) {
        binary = false;
        before = -1;
      }
      continue;
    }

    if (before == 0 && after == 0) {
      if (starts_with(line, "@@ -")) {
        scan_hunk_header(line, &before, &after);
        continue;
      }
      if (!starts_with(line, "diff ")) break;  // the end of the patch
      add_hash(out.sum, ctx);                  // the next file's header
      before = after = -1;
    }

    if (line[0] == '-' || line[0] == ' ') --before;
    if (line[0] == '+' || line[0] == ' ') --after;
    const std::string squeezed = without_space(line);
    out.length += squeezed.size();
    ctx.update(squeezed);
  }
  add_hash(out.sum, ctx);
  return out;
}

std::string hex(const Sum& sum) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : sum) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> stable_patch_ids(std::string_view logOutput) {
  std::vector<std::pair<std::string, std::string>> ids;
  std::string commit;
  size_t pos = 0;
  while (pos < logOutput.size()) {
    OnePatch patch = read_one_patch(logOutput, pos);
    if (patch.length > 0 && !commit.empty()) ids.emplace_back(commit, hex(patch.sum));
    commit = std::move(patch.next);
  }
  return ids;
}

}  // namespace tavo

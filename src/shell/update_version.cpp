/*
 * Reads version texts and orders them much as Semantic Versioning does, but more leniently: a
 * leading v is dropped and missing core numbers count as zero. compare_versions parses both texts,
 * then compares the three core numbers and, if they are equal, the pre-release identifiers one by
 * one. Build text after a plus sign is checked for form but has no part in the order.
 */
#include "shell/update_version.h"

#include <algorithm>

namespace tavo::updater {
namespace {

bool parse_number(std::string_view s, uint64_t& out) {
  // Eighteen digits stay below 10^18, which fits uint64_t, so the sum cannot overflow. An empty
  // part, as in "1..2", fails.
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool is_numeric(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // The build text is cut off first because it may hold dashes: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (char c : build) {
      if (!is_identifier_char(c) && c != '.') return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  std::string_view core = text;
  // Only the first dash splits; later ones belong to identifiers. "v1.2-rc.1" gives the core 1, 2,
  // 0 and the identifiers rc and 1.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    size_t start = 0;
    while (true) {
      size_t dot = pre.find('.', start);
      std::string id(pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return std::nullopt;
      v.prerelease.push_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    std::string_view part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint64_t n = 0;
    if (!parse_number(part, n)) return std::nullopt;
    v.core.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (v.core.size() > 3) return std::nullopt;
  v.core.resize(3, 0);
  return v;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  // parse_version pads the core to three numbers, so the fixed indexes hold.
  for (size_t i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A release is newer than any of its pre-releases.
  if (va->prerelease.empty() || vb->prerelease.empty()) {
    if (va->prerelease.empty() && vb->prerelease.empty()) return 0;
    return va->prerelease.empty() ? 1 : -1;
  }
  size_t n = std::min(va->prerelease.size(), vb->prerelease.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& x = va->prerelease[i];
    const auto& y = vb->prerelease[i];
    bool nx = is_numeric(x), ny = is_numeric(y);
    if (nx && ny) {
      // Compare by length first so long numbers need no conversion.
      std::string_view tx(x), ty(y);
      while (tx.size() > 1 && tx.front() == '0') tx.remove_prefix(1);
      while (ty.size() > 1 && ty.front() == '0') ty.remove_prefix(1);
      // With leading zeros gone, the longer number is the larger: rc.2 comes before rc.10, where
      // plain text order would say otherwise.
      if (tx.size() != ty.size()) return tx.size() < ty.size() ? -1 : 1;
      if (tx != ty) return tx < ty ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list is newer: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (va->prerelease.size() == vb->prerelease.size()) return 0;
  return va->prerelease.size() < vb->prerelease.size() ? -1 : 1;
}

}  // namespace tavo::updater

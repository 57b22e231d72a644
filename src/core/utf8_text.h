// Small UTF-8 helpers for text that comes from the system (window titles, paths, program output):
// such bytes are not always valid UTF-8, while JSON answers to the pages must be.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavo {

// The length of the well-formed UTF-8 sequence at `s[i]`, or 0 when it is ill-formed; then
// `*consumed` is the length of its maximal ill-formed subpart (at least 1).
inline size_t utf8_sequence_at(const unsigned char* s, size_t n, size_t i, size_t* consumed) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (i + k >= n || s[i + k] < l || s[i + k] > h) {
      *consumed = k;  // the valid prefix is consumed by the one replacement
      return 0;
    }
  }
  return len;
}

// True when all of `in` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t consumed = 0;
  for (size_t i = 0; i < in.size();) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_at(s, in.size(), i, &consumed);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Copies `in`, replacing each ill-formed UTF-8 sequence by U+FFFD (one replacement per maximal
// ill-formed subpart, the usual substitution practice).
inline std::string sanitize_utf8(std::string_view in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t consumed = 0;
  for (size_t i = 0; i < in.size();) {
    const size_t len = utf8_sequence_at(s, in.size(), i, &consumed);
    if (len > 0) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += consumed;
    }
  }
  return out;
}

// Trims ASCII white space (blank, tab, line feed, carriage return, vertical tab, form feed).
inline std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A path from UTF-8 text, and back (std::string paths are not UTF-8 on Windows).
inline std::filesystem::path utf8_path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
inline std::string utf8_text(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tavo

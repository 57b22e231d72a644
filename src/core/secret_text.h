// Bot tokens kept out of texts. A Bot API address carries the bot's token ("/bot<digits>:<key>/"),
// so any text that may hold such an address (an error description, a refused URL) goes through
// hide_bot_tokens before it reaches a page, a log or the user.
#pragma once

#include <string>
#include <string_view>

namespace tavo {

// Replaces everything shaped like a bot token (five or more digits, a colon, twenty or more of
// A-Z, a-z, 0-9, "_" and "-") by "***".
inline std::string hide_bot_tokens(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto keyChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this index is in `out`
  for (size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    size_t begin = colon;
    while (begin > copied && digit(text[begin - 1])) --begin;
    size_t end = colon + 1;
    while (end < text.size() && keyChar(text[end])) ++end;
    if (colon - begin < 5 || end - colon - 1 < 20) continue;
    out.append(text.substr(copied, begin - copied));
    out += "***";
    copied = end;
    colon = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tavo

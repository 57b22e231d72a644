/*
 * Unpacks embedded assets and prepares them for serving. The content type and the HTML test both
 * rest on lower_ext, and their lists of HTML extensions have to stay the same. The functions keep
 * no state between calls.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace tavo {

std::optional<std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.rawSize, '\0');
  // Holds the room in the buffer before the call and the bytes written after it. A longer stream
  // does not fit and fails; a shorter one fails the comparison below.
  size_t decoded = asset.rawSize;
  if (asset.rawSize == 0) return out;
  const auto rc = BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.rawSize) return std::nullopt;
  return out;
}

namespace {
std::string lower_ext(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // In "/v1.2/readme" the last dot is at 3 and the last slash at 5, so the dot belongs to a
  // directory and there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}
}  // namespace

std::string_view asset_mime_type(std::string_view path) {
  const std::string ext = lower_ext(path);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "txt") return "text/plain";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

bool is_html_path(std::string_view path) {
  const std::string ext = lower_ext(path);
  return ext == "html" || ext == "htm";
}

std::string inject_csp_meta(std::string_view html, std::string_view policy) {
  std::string escaped;
  for (char c : policy) {
    if (c == '"') escaped += "&quot;";
    else if (c == '&') escaped += "&amp;";
    else escaped += c;
  }
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
  // Find "<head" case-insensitively, then the end of that tag.
  std::string lower(html);
  // Changes bytes one for one, so a position found in the lowered copy is valid in the original
  // text.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  size_t pos = lower.find("<head");
  while (pos != std::string::npos) {
    const char next = pos + 5 < lower.size() ? lower[pos + 5] : '\0';
    // Passes over "<header>", where the next character is "e".
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) break;
    pos = lower.find("<head", pos + 5);
  }
  std::string out(html);
  if (pos != std::string::npos) {
    const size_t close = lower.find('>', pos);
    if (close != std::string::npos) {
      // A policy in a meta element governs what comes after it, so it goes ahead of the rest of
      // the head.
      out.insert(close + 1, meta);
      return out;
    }
  }
  // Also reached when the head tag is never closed.
  return meta + out;
}

}  // namespace tavo

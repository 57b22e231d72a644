// The embedded asset table: the built pages, each file brotli-compressed, looked up by URL path
// through a perfect hash made at build time (cmake/assets.cmake). The lookup functions are defined
// by the generated code in the `tavo_assets` library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

struct Asset {
  std::string_view path;       // URL path, "/index.html"
  const unsigned char* data;   // brotli stream
  std::size_t size;            // compressed size
  std::size_t rawSize;         // size of the file
};

// The entry whose key equals `path` exactly, or nullptr.
const Asset* find_asset(std::string_view path);
std::size_t asset_count();
const Asset* asset_at(std::size_t i);

// The file's bytes; nothing when the stream is damaged.
std::optional<std::string> decompress_asset(const Asset& asset);

// Content type for a path by its extension ("application/octet-stream" when unknown).
std::string_view asset_mime_type(std::string_view path);

bool is_html_path(std::string_view path);

// Puts the content policy into an HTML document as a <meta http-equiv> element at the start of
// <head> (or of the document when it has no <head>).
std::string inject_csp_meta(std::string_view html, std::string_view policy);

}  // namespace tavo

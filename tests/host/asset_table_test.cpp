// The embedded asset table against the built pages it was made from.
#include "shell/asset_table.h"
#include "shell/asset_scheme.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavo {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, so the comparison with the decompressed
// asset is byte for byte. A file that cannot be opened comes back as an empty string, not as an
// error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const fs::path kDist = TAVO_ASSET_SOURCE_DIR;

TEST(AssetTable, EveryBuiltFileIsFoundAndDecompressesToItsBytes) {
  // Without built pages there is nothing to compare against, so the test is skipped instead of
  // failing.
  if (!fs::exists(kDist / "index.html")) GTEST_SKIP() << "no built pages in " << kDist;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // A key is the path relative to kDist with forward slashes on every platform and one leading
    // slash: kDist/assets/a.js becomes "/assets/a.js".
    const std::string key = "/" + fs::relative(entry.path(), kDist).generic_string();
    SCOPED_TRACE(key);
    const Asset* a = find_asset(key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->path, key);
    auto bytes = decompress_asset(*a);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, read_file(entry.path()));
  }
  // The loop shows that each file has an entry. Equal counts then rule out the reverse, an entry
  // left over from a file that is gone.
  EXPECT_EQ(asset_count(), files);
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // The stored size need not be smaller than the raw size, but it may exceed it by at most 15
  // bytes.
  EXPECT_LT(index->size, index->rawSize + 16);
}

TEST(AssetTable, UnknownPathsAreNotFound) {
  // Lookup is by exact key: case, the leading slash and a trailing slash all count, dot segments
  // are not resolved, and a directory has no entry.
  for (const char* path : {"", "/", "/nope.js", "/INDEX.HTML", "index.html", "/index.html/", "/index.htm",
                           "/../index.html", "/assets/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_asset(path), nullptr);
  }
  // The explicit length matters: 11 characters of a real key, a NUL and an x make 13. Built from a
  // plain C string, the view would end at the NUL and find the page.
  EXPECT_EQ(find_asset(std::string_view("/index.html\0x", 13)), nullptr);
  EXPECT_EQ(asset_at(asset_count()), nullptr);
}

// Requests of the app scheme: which table key each asks for, and which are refused outright
// (answered as not found, with no other source to fall back on).
TEST(AssetScheme, RequestPathIsAPlainTableKeyOrRefused) {
  struct Case {
    const char* url;
    // Empty means that the request is refused, not that it maps to an empty key.
    std::optional<std::string> key;
  };
  const std::vector<Case> cases{
      {"tavo://localhost/index.html", "/index.html"},
      {"tavo://localhost/", "/index.html"},
      {"tavo://localhost", "/index.html"},
      {"tavo://localhost/assets/index-AbC12345.js", "/assets/index-AbC12345.js"},
      {"tavo://localhost/index.html#/tugas?view=today", "/index.html"},
      {"tavo://localhost/fox%20head.png", "/fox head.png"},
      // An encoded unreserved character is the same URL.
      {"tavo://localhost/index%2Ehtml", "/index.html"},
      // Queries, other hosts, ports and user info.
      {"tavo://localhost/index.html?x=1", std::nullopt},
      {"tavo://localhost/index.html?", std::nullopt},
      {"tavo://evil/index.html", std::nullopt},
      {"tavo://localhost:8080/index.html", std::nullopt},
      {"tavo://me@localhost/index.html", std::nullopt},
      // Dot segments, plain or encoded, empty segments, encoded slashes and backslashes.
      {"tavo://localhost/assets/../index.html", std::nullopt},
      {"tavo://localhost/assets/./index.html", std::nullopt},
      {"tavo://localhost/assets/%2e%2e/index.html", std::nullopt},
      {"tavo://localhost/assets/%2E%2E/index.html", std::nullopt},
      {"tavo://localhost/assets%2Findex.html", std::nullopt},
      {"tavo://localhost/assets%5Cindex.html", std::nullopt},
      {"tavo://localhost/assets\\index.html", std::nullopt},
      {"tavo://localhost//index.html", std::nullopt},
      {"tavo://localhost/assets//index.html", std::nullopt},
      {"tavo://localhost/assets/", std::nullopt},
      {"tavo://localhost/index.html%00.png", std::nullopt},
      {"tavo://localhost/..", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Strict mode stops QUrl from repairing a malformed URL before asset_request_path sees it.
    EXPECT_EQ(asset_request_path(QUrl(QString::fromUtf8(c.url), QUrl::StrictMode)), c.key);
  }
}

TEST(AssetTable, DamagedStreamGivesNothing) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // Six junk bytes that claim to unpack to 40. The result must be an empty optional, not a partial
  // or zero-filled buffer.
  const Asset bad{"/bad.js", junk, sizeof(junk), 40};
  EXPECT_FALSE(decompress_asset(bad).has_value());
}

TEST(AssetTable, MimeTypesByExtension) {
  EXPECT_EQ(asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(asset_mime_type("/assets/index-AbC12345.js"), "text/javascript");
  EXPECT_EQ(asset_mime_type("/assets/index-AbC12345.css"), "text/css");
  EXPECT_EQ(asset_mime_type("/logo.PNG"), "image/png");
  // The dot belongs to a directory name, so the file has no extension and gets the generic type.
  EXPECT_EQ(asset_mime_type("/dir.v2/file"), "application/octet-stream");
  EXPECT_TRUE(is_html_path("/index.html"));
  // Only the last extension decides, so a name that merely contains .html is not a page.
  EXPECT_FALSE(is_html_path("/index.html.js"));
}

TEST(AssetTable, PolicyGoesAtTheStartOfTheHead) {
  const std::string policy = "default-src 'self'; script-src 'self' 'sha256-x'";
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src 'self' 'sha256-x'\">";
  EXPECT_EQ(inject_csp_meta("<html><head><title>t</title></head></html>", policy),
            "<html><head>" + meta + "<title>t</title></head></html>");
  // The tag is matched without regard to case and may carry attributes; the policy goes in after
  // its closing bracket.
  EXPECT_EQ(inject_csp_meta("<HTML><HEAD lang=\"id\"><x></HEAD>", policy), "<HTML><HEAD lang=\"id\">" + meta + "<x></HEAD>");
  // <header> is not <head>; no head at all puts the policy first.
  EXPECT_EQ(inject_csp_meta("<body><header></header></body>", policy), meta + "<body><header></header></body>");
  // The value sits in double quotes, so a double quote and an ampersand are escaped. The single
  // quotes of the policy above pass through unchanged.
  EXPECT_EQ(inject_csp_meta("<head>", "a\"b&c"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;b&amp;c\">");
}

}  // namespace
}  // namespace tavo

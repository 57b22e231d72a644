// The embedded asset table against the built pages it was made from.
#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tavo {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const fs::path kDist = TAVO_ASSET_SOURCE_DIR;

TEST(AssetTable, EveryBuiltFileIsFoundAndDecompressesToItsBytes) {
  if (!fs::exists(kDist / "index.html")) GTEST_SKIP() << "no built pages in " << kDist;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string key = "/" + fs::relative(entry.path(), kDist).generic_string();
    SCOPED_TRACE(key);
    const Asset* a = find_asset(key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->path, key);
    auto bytes = decompress_asset(*a);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, read_file(entry.path()));
  }
  EXPECT_EQ(asset_count(), files);
  const Asset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_LT(index->size, index->rawSize + 16);
}

TEST(AssetTable, UnknownPathsAreNotFound) {
  for (const char* path : {"", "/", "/nope.js", "/INDEX.HTML", "index.html", "/index.html/", "/index.htm",
                           "/../index.html", "/assets/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_asset(path), nullptr);
  }
  EXPECT_EQ(find_asset(std::string_view("/index.html\0x", 13)), nullptr);
  EXPECT_EQ(asset_at(asset_count()), nullptr);
}

TEST(AssetTable, DamagedStreamGivesNothing) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  const Asset bad{"/bad.js", junk, sizeof(junk), 40};
  EXPECT_FALSE(decompress_asset(bad).has_value());
}

TEST(AssetTable, MimeTypesByExtension) {
  EXPECT_EQ(asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(asset_mime_type("/assets/index-AbC12345.js"), "text/javascript");
  EXPECT_EQ(asset_mime_type("/assets/index-AbC12345.css"), "text/css");
  EXPECT_EQ(asset_mime_type("/logo.PNG"), "image/png");
  EXPECT_EQ(asset_mime_type("/dir.v2/file"), "application/octet-stream");
  EXPECT_TRUE(is_html_path("/index.html"));
  EXPECT_FALSE(is_html_path("/index.html.js"));
}

TEST(AssetTable, PolicyGoesAtTheStartOfTheHead) {
  const std::string policy = "default-src 'self'; script-src 'self' 'sha256-x'";
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src 'self' 'sha256-x'\">";
  EXPECT_EQ(inject_csp_meta("<html><head><title>t</title></head></html>", policy),
            "<html><head>" + meta + "<title>t</title></head></html>");
  EXPECT_EQ(inject_csp_meta("<HTML><HEAD lang=\"id\"><x></HEAD>", policy), "<HTML><HEAD lang=\"id\">" + meta + "<x></HEAD>");
  // <header> is not <head>; no head at all puts the policy first.
  EXPECT_EQ(inject_csp_meta("<body><header></header></body>", policy), meta + "<body><header></header></body>");
  EXPECT_EQ(inject_csp_meta("<head>", "a\"b&c"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a&quot;b&amp;c\">");
}

}  // namespace
}  // namespace tavo

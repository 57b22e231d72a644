/*
 * Pins what sanitize_utf8 does with ill-formed bytes and what trim_ascii strips, comparing the
 * results byte for byte.
 */
#include "core/utf8_text.h"

#include <gtest/gtest.h>

TEST(ProcessTextUtf8, IllFormedSequencesBecomeReplacementCharacters) {
  // U+FFFD in UTF-8. A cut but valid start such as E2 82 yields one, while bytes that can start
  // nothing, such as C0 AF, yield one each.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA6\x8A", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA6\x8A"},
      {"caf\xE9", "caf" + R},                       // Latin-1 byte
      {"\xC0\xAF", R + R},                          // overlong
      {"\xED\xA0\x80", R + R + R},                  // encoded surrogate
      {"\xE2\x82", R},                              // cut at the end: one replacement
      {"\xE2\x82x", R + "x"},                       // cut before an ASCII byte
      {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(tavo::sanitize_utf8(c.in), c.out) << c.in;
}

TEST(ProcessTextUtf8, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(tavo::trim_ascii(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(tavo::trim_ascii("\n\n"), "");
  // C2 A0 is a no-break space.
  EXPECT_EQ(tavo::trim_ascii("\xC2\xA0x"), "\xC2\xA0x");
}

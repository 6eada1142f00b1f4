/*
 * Checks that decodeLossy keeps valid UTF-8, NUL bytes and an encoded replacement character
 * included, and swaps each ill-formed part for one replacement character, and that isValid holds
 * exactly when that decoding leaves the bytes unchanged.
 */
#include <gtest/gtest.h>

#include "core/Utf8.hpp"

using namespace korvel;

namespace {
// The encoded replacement character that each ill-formed part becomes.
const std::string fffd = "\xEF\xBF\xBD";
}

TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnceAndTellsValidText) {
  struct Case {
    const char *name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ascii and multi-byte pass", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"NUL bytes are text", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a replacement character is text", fffd, fffd},
      {"stray continuation bytes", "\x80\xBF", fffd + fffd},
      {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
      {"overlong two-byte form", "\xC0\xAF", fffd + fffd},
      {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"truncated at the end", "ok\xE2\x82", "ok" + fffd},
      {"truncated before ascii", "\xF0\x9F\x98x", fffd + "x"},
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Utf8::decodeLossy(c.bytes), c.text) << c.name;
    // Validity is checked through the same table: a case is valid exactly when its expected text
    // equals its input.
    EXPECT_EQ(Utf8::isValid(c.bytes), c.bytes == c.text) << c.name;
  }
}

/*
 * Fixes the exact results of the text helpers: conversion between UTF-8 and UTF-16, replacement of
 * control characters, and appending of numbers. The conversion tables sit on the borders between
 * sequence lengths, where an off-by-one would show. Lone surrogates pass through both directions
 * unchanged, while other malformed bytes are replaced.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvel {
namespace {

TEST(TextTest, Utf8ToUtf16TakesWellFormedSequencesAndLoneSurrogates) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::u16string text;
  };
  // Malformed input gives one U+FFFD for each byte, not one for each sequence: the cut-off E2 82
  // gives two, and an A after it survives. The literals are split before "A" because it is a hex
  // digit and would be read as part of the escape.
  const Case kCases[] = {
      {"ASCII", "Az", u"Az"},
      {"two bytes, lowest", "\xC2\x80", u"\u0080"},
      {"two bytes, highest", "\xDF\xBF", u"\u07FF"},
      {"C0 lead (overlong)", "\xC0\x80", u"\uFFFD\uFFFD"},
      {"C1 lead (overlong)", "\xC1\xBF", u"\uFFFD\uFFFD"},
      {"three bytes, overlong zero", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"three bytes, overlong U+07FF", "\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"three bytes, lowest", "\xE0\xA0\x80", u"\u0800"},
      {"three bytes, euro sign", "\xE2\x82\xAC", u"\u20AC"},
      {"lone high surrogate (WTF-8)", "\xED\xA0\x80", std::u16string(1, char16_t{0xD800})},
      {"lone low surrogate (WTF-8)", "\xED\xB0\x80", std::u16string(1, char16_t{0xDC00})},
      {"three bytes, highest", "\xEF\xBF\xBF", u"\uFFFF"},
      {"four bytes, overlong U+FFFF", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"four bytes, lowest", "\xF0\x90\x80\x80", u"\U00010000"},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"four bytes, above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "\xE2\x82", u"\uFFFD\uFFFD"},
      {"trail byte missing",
       "\xE2\x82"
       "A",
       u"\uFFFD\uFFFDA"},
      {"continuation byte alone",
       "\x80"
       "A",
       u"\uFFFDA"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text);
  }
}

TEST(TextTest, Utf16ToUtf8WritesPairsAsOneCodePointAndLoneSurrogatesAsWtf8) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string_view bytes;
  };
  const Case kCases[] = {
      {"ASCII", u"Az", "Az"},
      {"two bytes", u"\u00E9", "\xC3\xA9"},
      {"highest of two bytes", u"\u07FF", "\xDF\xBF"},
      {"lowest of three bytes", u"\u0800", "\xE0\xA0\x80"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate", std::u16string(1, char16_t{0xD800}), "\xED\xA0\x80"},
      {"high surrogate then text", std::u16string{char16_t{0xDBFF}, u'A'},
       "\xED\xAF\xBF"
       "A"},
      {"lone low surrogate", std::u16string(1, char16_t{0xDC00}), "\xED\xB0\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.text), c.bytes);
    // The way back must restore the same units, lone surrogates included.
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(c.text)), c.text);
  }
}

TEST(TextTest, ControlCharactersBecomeQuestionMarks) {
  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end. Bytes from 0x80 up stay as they are, even the stray 0x80.
  const std::string text(
      "\x00"
      "a\x1F \x7F\x80\xC3\xA9~",
      9);
  std::string replaced = text;
  ReplaceControlCharactersInPlace(replaced);
  EXPECT_EQ(replaced, "?a? ?\x80\xC3\xA9~");
}

TEST(TextTest, ControlCharactersAreReplacedInPlaceWithinTheSpanOnly) {
  std::string text(
      "\r\n|\x00"
      "a\x1F\x7F|\t",
      9);
  // The span covers indexes 3 to 6: the zero byte, "a", 0x1F and 0x7F. The line break before it
  // and the tab after it are control characters too and must survive.
  ReplaceControlCharactersInPlace(std::span(text).subspan(3, 4));
  EXPECT_EQ(text, std::string("\r\n|?a??|\t"));
}

TEST(TextTest, AppendDecimalWritesTheDigitsAfterTheText) {
  struct Case {
    uint32_t value;
    std::string_view digits;
  };
  // The values cover zero, which still needs a digit, inner and trailing zeros, and the largest
  // 32-bit value with its ten digits.
  const Case kCases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {65535, "65535"}, {1000000, "1000000"}, {4294967295u, "4294967295"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.digits);
    std::string out = "v";
    AppendDecimal(out, c.value);
    EXPECT_EQ(out, "v" + std::string(c.digits));
  }
}

TEST(TextTest, AsciiToUtf16TakesEachByteAsOneUnit) {
  EXPECT_EQ(AsciiToUtf16("Az0"), u"Az0");
  EXPECT_EQ(AsciiToUtf16(""), u"");
}

}  // namespace
}  // namespace tarvel

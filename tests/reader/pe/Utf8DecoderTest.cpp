/*
 * Checks how DecodeUtf8 turns valid, truncated and malformed bytes into UTF-16, comparing whole
 * strings so that the number of replacement characters matters too.
 */
#include "reader/pe/Utf8Decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvel {
namespace {

TEST(Utf8DecoderTest, MaximalSubpartsBecomeOneReplacementEach) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string text;
  };
  // E2 82 begins a valid sequence, so when 41 interrupts it the pair yields one replacement and 41
  // still decodes as A. A0 cannot follow ED, so ED A0 80 yields three. The last text passes its
  // length, 8, because it contains zero characters.
  const Case kCases[] = {
      {{0x41, 0x80, 0x42}, u"A\uFFFDB"},
      {{0xC0, 0x80}, u"\uFFFD\uFFFD"},
      {{0xE2, 0x82, 0x41}, u"\uFFFDA"},
      {{0xE2, 0x82}, u"\uFFFD"},
      {{0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD"},
      {{0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
      {{0xC3, 0xA9}, u"\u00E9"},
      {{0xFF}, u"\uFFFD"},
      {{0xF4, 0x90, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {{0xF0, 0x80}, u"\uFFFD\uFFFD"},
      {{0xF1, 0x80, 0x80}, u"\uFFFD"},
      {{0xE0, 0x80, 0x80}, u"\uFFFD\uFFFD\uFFFD"},  // overlong: E0 takes A0..BF next
      {{0xE0, 0x9F, 0xBF}, u"\uFFFD\uFFFD\uFFFD"},
      {{0xE0, 0xA0, 0x80}, u"\u0800"},
      {{0xEF, 0xBB, 0xBF, 0x41}, u"\uFEFFA"},  // a byte-order mark is kept
      {{0x01, 0x00, 0x03, 0x41, 0x42, 0x43, 0x00, 0x00}, std::u16string(u"\u0001\0\u0003ABC\0\0", 8)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "first byte " << int{c.bytes[0]} << " size " << c.bytes.size());
    EXPECT_EQ(DecodeUtf8(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace tarvel

/*
 * Checks that a prefix and the bytes are decoded as one sequence, and that a decoder cannot be
 * made without an encoding.
 */
#include "reader/metadata/MetadataStringDecoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/Exceptions.h"

namespace tarvel {
namespace {

TEST(MetadataStringDecoderTest, PrefixIsDecodedTogetherWithTheBytes) {
  // E2 82 AC together are the euro sign; decoded apart, neither part is valid UTF-8.
  const std::vector<uint8_t> prefix{0xE2, 0x82};
  const std::vector<uint8_t> bytes{0xAC};
  EXPECT_EQ(DecodeUtf8(bytes, prefix, MetadataStringDecoder::DefaultUTF8()), u"\u20AC");
  EXPECT_EQ(DecodeUtf8({}, {}, MetadataStringDecoder::DefaultUTF8()), u"");
}

TEST(MetadataStringDecoderTest, DecoderNeedsAnEncoding) {
  try {
    MetadataStringDecoder decoder(nullptr);
    FAIL() << "no failure";
  } catch (const ArgumentNullException& failure) {
    EXPECT_EQ(failure.Message(), "Value cannot be null. (Parameter 'encoding')");
  }
}

}  // namespace
}  // namespace tarvel

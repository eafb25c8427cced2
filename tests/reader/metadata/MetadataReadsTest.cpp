/*
 * Reads small hand-written byte arrays through a MemoryBlock and compares both the value and the
 * number of bytes consumed. The cases sit on limits: the largest accepted reference, the shortest
 * input for an integer form, the last offset of a block. Reading exactly at the end of a block is
 * an ordinary result for compressed integers and text, while an offset beyond it throws. No state
 * is shared between the tests.
 */
#include "reader/metadata/MetadataReads.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "base/Exceptions.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "support/FailureMessage.h"

namespace tarvel::detail {
namespace {

TEST(MetadataReadsTest, ReferencesRejectOversizedFourByteValues) {
  const std::array<uint8_t, 8> bytes{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01};
  const MemoryBlock block(bytes.data(), 8);
  // Little-endian FF FF FF 00 is 0x00FFFFFF, the largest row reference accepted. The next four
  // bytes give 0x01000000, one more, and throw. The flag true selects the two-byte form, which
  // yields 0xFFFF here.
  EXPECT_EQ(PeekReference(block, 0, false), 0xFFFFFF);
  EXPECT_EQ(MessageOf([&] { PeekReference(block, 4, false); }), "Row ID or heap offset is too large.");
  EXPECT_EQ(PeekReference(block, 0, true), 0xFFFF);
  // A tagged reference comes back raw, so the value that PeekReference refuses passes here.
  EXPECT_EQ(PeekTaggedReference(block, 4, false), 0x01000000u);

  const std::array<uint8_t, 8> heap{0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0x00, 0x00, 0x20};
  const MemoryBlock heap_block(heap.data(), 8);
  // Heap offsets have a higher limit: 0x1FFFFFFF passes and 0x20000000 throws.
  EXPECT_EQ(PeekHeapReference(heap_block, 0, false), 0x1FFFFFFF);
  EXPECT_EQ(MessageOf([&] { PeekHeapReference(heap_block, 4, false); }), "Row ID or heap offset is too large.");
}

TEST(MetadataReadsTest, CompressedIntegers) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t value;
    int32_t bytes_read;
  };
  // The top bits of the first byte choose the length: BF FF is (0x3F << 8) | 0xFF = 0x3FFF in two
  // bytes. E0 begins no valid form.
  const Case kCases[] = {
      {{0x03}, 3, 1},
      {{0x7F}, 0x7F, 1},
      {{0x80, 0x80}, 0x80, 2},
      {{0x80, 0x05}, 5, 2},  // longer form than needed
      {{0xBF, 0xFF}, 0x3FFF, 2},
      {{0xC0, 0x00, 0x40, 0x00}, 0x4000, 4},
      {{0xDF, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFF, 4},
      {{0xE0, 0, 0, 0}, kInvalidCompressedInteger, 0},
      {{0x80}, kInvalidCompressedInteger, 0},              // cut short
      {{0xC0, 0x00, 0x00}, kInvalidCompressedInteger, 0},  // 4 needed, 3 left
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "first byte " << int{c.bytes[0]});
    const MemoryBlock block(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    // Starts at -1, so an expected 0 proves that the call wrote it on failure too.
    int32_t bytes_read = -1;
    EXPECT_EQ(PeekCompressedInteger(block, 0, bytes_read), c.value);
    EXPECT_EQ(bytes_read, c.bytes_read);
  }
  const std::array<uint8_t, 2> two{1, 2};
  const MemoryBlock block(two.data(), 2);
  int32_t bytes_read = -1;
  // Offset 2 is the end of the two-byte block and gives the invalid marker; offset 3 lies beyond
  // it and throws.
  EXPECT_EQ(PeekCompressedInteger(block, 2, bytes_read), kInvalidCompressedInteger);
  EXPECT_EQ(bytes_read, 0);
  EXPECT_EQ(MessageOf([&] { PeekCompressedInteger(block, 3, bytes_read); }), "Read out of bounds.");
}

TEST(MetadataReadsTest, NullTerminatedText) {
  const std::array<uint8_t, 6> bytes{'a', 'b', 0, 'c', '.', 'd'};
  const MemoryBlock block(bytes.data(), 6);
  int32_t bytes_read = 0;
  // The length excludes the 0x00, but the bytes read include it: 2 and 3 for "ab".
  EXPECT_EQ(GetUtf8NullTerminatedLength(block, 0, bytes_read), 2);
  EXPECT_EQ(bytes_read, 3);
  EXPECT_EQ(GetUtf8NullTerminatedLength(block, 3, bytes_read), 3);  // no 0x00: the view's end ends it
  EXPECT_EQ(bytes_read, 3);
  // With '.' as a second terminator the text is "c", and the dot is consumed like a 0x00.
  EXPECT_EQ(GetUtf8NullTerminatedLength(block, 3, bytes_read, '.'), 1);
  EXPECT_EQ(bytes_read, 2);
  EXPECT_EQ(GetUtf8NullTerminatedLength(block, 6, bytes_read), 0);
  EXPECT_EQ(PeekUtf8NullTerminated(block, 3, {}, MetadataStringDecoder::DefaultUTF8(), bytes_read), u"c.d");
  const std::array<uint8_t, 3> prefix{'<', 'W', '>'};
  // The prefix goes in front of the decoded text and is not part of the block.
  EXPECT_EQ(PeekUtf8NullTerminated(block, 0, prefix, MetadataStringDecoder::DefaultUTF8(), bytes_read), u"<W>ab");
}

TEST(MetadataReadsTest, CompareWithAsciiText) {
  const std::array<uint8_t, 4> terminated{'a', 'b', 'c', 0};
  const MemoryBlock block(terminated.data(), 4);
  EXPECT_EQ(CompareUtf8NullTerminatedStringWithAsciiString(block, 0, "abc"), 0);
  EXPECT_GT(CompareUtf8NullTerminatedStringWithAsciiString(block, 0, "ab"), 0);
  EXPECT_LT(CompareUtf8NullTerminatedStringWithAsciiString(block, 0, "abcd"), 0);
  const MemoryBlock unterminated(terminated.data(), 3);
  // Without a 0x00 the block's end ends the text, so three bytes equal "abc" and sort before
  // "abcd".
  EXPECT_EQ(CompareUtf8NullTerminatedStringWithAsciiString(unterminated, 0, "abc"), 0);
  EXPECT_EQ(CompareUtf8NullTerminatedStringWithAsciiString(unterminated, 0, "abcd"), -1);
  EXPECT_EQ(MessageOf([&] { CompareUtf8NullTerminatedStringWithAsciiString(block, 5, "a"); }), "Read out of bounds.");
}

TEST(MetadataReadsTest, EmptyBlockHoldsAnEmptyText) {
  // Offset 0 is also the end of an empty block, so this is an empty text and not a read out of
  // bounds.
  const MemoryBlock empty;
  int32_t bytes_read = -1;
  EXPECT_EQ(GetUtf8NullTerminatedLength(empty, 0, bytes_read), 0);
}

}  // namespace
}  // namespace tarvel::detail

#include "reader/pe/MemoryBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>

#include "platform/Exceptions.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {
namespace {

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const BadImageFormatException& failure) {
    return failure.Message();
  }
  return "(no failure)";
}

TEST(MemoryBlockTest, BoundsOfFixedSizeReads) {
  const std::array<uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  const MemoryBlock block(bytes.data(), 8);
  struct Case {
    int32_t offset;
    int32_t count;
    bool fits;
  };
  constexpr Case kCases[] = {{0, 8, true},  {8, 0, true},  {8, 1, false},      {4, 4, true},
                             {5, 4, false}, {-1, 1, false}, {1, INT32_MAX, false}, {0, -1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    if (c.fits) {
      EXPECT_NO_THROW(block.CheckBounds(c.offset, c.count));
      EXPECT_NO_THROW(block.GetMemoryBlockAt(c.offset, c.count));
    } else {
      EXPECT_EQ(MessageOf([&] { block.CheckBounds(c.offset, c.count); }), "Read out of bounds.");
      EXPECT_EQ(MessageOf([&] { block.GetMemoryBlockAt(c.offset, c.count); }), "Read out of bounds.");
    }
  }
  EXPECT_EQ(block.PeekUInt32(4), 0x08070605u);
  EXPECT_EQ(MessageOf([&] { block.PeekUInt32(5); }), "Read out of bounds.");
  EXPECT_EQ(MessageOf([&] { block.PeekByte(8); }), "Read out of bounds.");
  EXPECT_EQ(block.PeekUInt16(6), 0x0807);
  EXPECT_EQ(block.PeekUInt64(0), 0x0807060504030201u);
}

TEST(MemoryBlockTest, ReferencesRejectOversizedFourByteValues) {
  const std::array<uint8_t, 8> bytes{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01};
  const MemoryBlock block(bytes.data(), 8);
  EXPECT_EQ(block.PeekReference(0, false), 0xFFFFFF);
  EXPECT_EQ(MessageOf([&] { block.PeekReference(4, false); }), "Row ID or heap offset is too large.");
  EXPECT_EQ(block.PeekReference(0, true), 0xFFFF);
  EXPECT_EQ(block.PeekTaggedReference(4, false), 0x01000000u);

  const std::array<uint8_t, 8> heap{0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0x00, 0x00, 0x20};
  const MemoryBlock heap_block(heap.data(), 8);
  EXPECT_EQ(heap_block.PeekHeapReference(0, false), 0x1FFFFFFF);
  EXPECT_EQ(MessageOf([&] { heap_block.PeekHeapReference(4, false); }), "Row ID or heap offset is too large.");
}

TEST(MemoryBlockTest, CompressedIntegers) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t value;
    int32_t bytes_read;
  };
  const Case kCases[] = {
      {{0x03}, 3, 1},
      {{0x7F}, 0x7F, 1},
      {{0x80, 0x80}, 0x80, 2},
      {{0x80, 0x05}, 5, 2},  // longer form than needed
      {{0xBF, 0xFF}, 0x3FFF, 2},
      {{0xC0, 0x00, 0x40, 0x00}, 0x4000, 4},
      {{0xDF, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFF, 4},
      {{0xE0, 0, 0, 0}, kInvalidCompressedInteger, 0},
      {{0x80}, kInvalidCompressedInteger, 0},            // cut short
      {{0xC0, 0x00, 0x00}, kInvalidCompressedInteger, 0},  // 4 needed, 3 left
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "first byte " << int{c.bytes[0]});
    const MemoryBlock block(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    int32_t bytes_read = -1;
    EXPECT_EQ(block.PeekCompressedInteger(0, bytes_read), c.value);
    EXPECT_EQ(bytes_read, c.bytes_read);
  }
  const std::array<uint8_t, 2> two{1, 2};
  const MemoryBlock block(two.data(), 2);
  int32_t bytes_read = -1;
  EXPECT_EQ(block.PeekCompressedInteger(2, bytes_read), kInvalidCompressedInteger);
  EXPECT_EQ(bytes_read, 0);
  EXPECT_EQ(MessageOf([&] { block.PeekCompressedInteger(3, bytes_read); }), "Read out of bounds.");
}

TEST(MemoryBlockTest, NullTerminatedText) {
  const std::array<uint8_t, 6> bytes{'a', 'b', 0, 'c', '.', 'd'};
  const MemoryBlock block(bytes.data(), 6);
  int32_t bytes_read = 0;
  EXPECT_EQ(block.GetUtf8NullTerminatedLength(0, bytes_read), 2);
  EXPECT_EQ(bytes_read, 3);
  EXPECT_EQ(block.GetUtf8NullTerminatedLength(3, bytes_read), 3);  // no 0x00: the view's end ends it
  EXPECT_EQ(bytes_read, 3);
  EXPECT_EQ(block.GetUtf8NullTerminatedLength(3, bytes_read, '.'), 1);
  EXPECT_EQ(bytes_read, 2);
  EXPECT_EQ(block.GetUtf8NullTerminatedLength(6, bytes_read), 0);
  EXPECT_EQ(block.PeekUtf8NullTerminated(3, {}, MetadataStringDecoder::DefaultUTF8(), bytes_read), u"c.d");
  const std::array<uint8_t, 3> prefix{'<', 'W', '>'};
  EXPECT_EQ(block.PeekUtf8NullTerminated(0, prefix, MetadataStringDecoder::DefaultUTF8(), bytes_read), u"<W>ab");
}

TEST(MemoryBlockTest, CompareWithAsciiText) {
  const std::array<uint8_t, 4> terminated{'a', 'b', 'c', 0};
  const MemoryBlock block(terminated.data(), 4);
  EXPECT_EQ(block.CompareUtf8NullTerminatedStringWithAsciiString(0, "abc"), 0);
  EXPECT_GT(block.CompareUtf8NullTerminatedStringWithAsciiString(0, "ab"), 0);
  EXPECT_LT(block.CompareUtf8NullTerminatedStringWithAsciiString(0, "abcd"), 0);
  const MemoryBlock unterminated(terminated.data(), 3);
  EXPECT_EQ(unterminated.CompareUtf8NullTerminatedStringWithAsciiString(0, "abc"), 0);
  EXPECT_EQ(unterminated.CompareUtf8NullTerminatedStringWithAsciiString(0, "abcd"), -1);
  EXPECT_EQ(MessageOf([&] { block.CompareUtf8NullTerminatedStringWithAsciiString(5, "a"); }),
            "Read out of bounds.");
}

TEST(MemoryBlockTest, EmptyBlockReadsNothing) {
  const MemoryBlock empty;
  EXPECT_NO_THROW(empty.CheckBounds(0, 0));
  EXPECT_EQ(MessageOf([&] { empty.PeekByte(0); }), "Read out of bounds.");
  int32_t bytes_read = -1;
  EXPECT_EQ(empty.GetUtf8NullTerminatedLength(0, bytes_read), 0);
}

}  // namespace
}  // namespace tarvel

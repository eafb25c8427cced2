/*
 * Checks the bounds rules of MemoryBlock and the two range functions under it, using an eight-byte
 * block, bare numbers and a default-constructed block. Peeks go through the same limits as
 * CheckBounds and fail with the same message. The cases sit on the edges: the last byte that fits,
 * the first that does not, negative values, and sums that a 32-bit addition would wrap.
 */
#include "reader/pe/MemoryBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>

#include "base/Exceptions.h"
#include "support/FailureMessage.h"

namespace tarvel {
namespace {

TEST(MemoryBlockTest, BoundsOfFixedSizeReads) {
  const std::array<uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  const MemoryBlock block(bytes.data(), 8);
  struct Case {
    int32_t offset;
    int32_t count;
    bool fits;
  };
  // An empty read at the end fits (8 + 0 = 8), while 5 + 4 = 9 does not. With offset 1 and
  // INT32_MAX the sum is 2^31, which would turn negative in 32 bits and seem to fit.
  constexpr Case kCases[] = {{0, 8, true},  {8, 0, true},   {8, 1, false},         {4, 4, true},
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
  // Bytes 5, 6, 7, 8 are joined lowest first, giving 0x08070605. From offset 5 only three bytes
  // remain, so the same read is refused.
  EXPECT_EQ(block.PeekUInt32(4), 0x08070605u);
  EXPECT_EQ(MessageOf([&] { block.PeekUInt32(5); }), "Read out of bounds.");
  EXPECT_EQ(MessageOf([&] { block.PeekByte(8); }), "Read out of bounds.");
  EXPECT_EQ(block.PeekUInt16(6), 0x0807);
  EXPECT_EQ(block.PeekUInt64(0), 0x0807060504030201u);
}

TEST(MemoryBlockTest, RangeTestTakesCountsAsUnsignedAndSumsIn64Bits) {
  struct Case {
    const char* name;
    int64_t start;
    int32_t count;
    int64_t end;
    bool exceeds;
  };
  constexpr int64_t k4GiB = int64_t{1} << 32;
  constexpr Case kCases[] = {
      {"to the end", 0, 8, 8, false},
      {"empty at the end", 8, 0, 8, false},
      {"one past the end", 8, 1, 8, true},
      {"negative count", 0, -1, INT32_MAX, true},
      {"negative start", -1, 0, INT64_MAX, true},
      {"start beyond 32 bits", k4GiB, 1, k4GiB + 1, false},
      {"sum beyond 32 bits", INT32_MAX, INT32_MAX, int64_t{INT32_MAX} * 2, false},
      {"sum one past", INT32_MAX, INT32_MAX, int64_t{INT32_MAX} * 2 - 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RangeExceeds(c.start, c.count, c.end), c.exceeds);
  }
  // An offset is taken as unsigned 32-bit: -1 is 2^32 - 1, not below 0.
  EXPECT_TRUE(OffsetRangeExceeds(-1, 1, INT32_MAX));
  EXPECT_FALSE(OffsetRangeExceeds(-1, 1, k4GiB));
  // 1 + INT32_MAX is 2^31, one more than the end.
  EXPECT_TRUE(OffsetRangeExceeds(1, INT32_MAX, INT32_MAX));
  EXPECT_FALSE(OffsetRangeExceeds(0, INT32_MAX, INT32_MAX));
}

TEST(MemoryBlockTest, EmptyBlockReadsNothing) {
  const MemoryBlock empty;
  EXPECT_NO_THROW(empty.CheckBounds(0, 0));
  EXPECT_EQ(MessageOf([&] { empty.PeekByte(0); }), "Read out of bounds.");
}

}  // namespace
}  // namespace tarvel

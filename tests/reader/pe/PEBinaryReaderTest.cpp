#include "reader/pe/PEBinaryReader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "TestStreams.h"
#include "base/Exceptions.h"
#include "reader/pe/BufferedStream.h"
#include "reader/pe/PEHeaders.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "support/ImageBuilder.h"

namespace tarvel {
namespace {

using testing::CountingBufferedStream;
using testing::ImageBuilder;
using testing::ScriptedStream;
using testing::TestImage;

constexpr int32_t kAhead = BufferedStream::kBufferSize;  // one read ahead of the fields
// Short reads of 1 byte, of odd counts, one that ends inside a field at the
// end of a read ahead, and whole reads.
constexpr int32_t kMaxReads[] = {1, 3, 1023, kAhead - 1, INT32_MAX};

std::vector<uint8_t> CountingBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

uint64_t LittleEndianAt(const std::vector<uint8_t>& bytes, size_t offset, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[offset + static_cast<size_t>(i)];
  return value;
}

uint64_t ReadField(PEBinaryReader& reader, int size) {
  switch (size) {
    case 1:
      return reader.ReadByte();
    case 2:
      return reader.ReadUInt16();
    case 4:
      return reader.ReadUInt32();
    default:
      return reader.ReadUInt64();
  }
}

// Fields read in turn, and after seeks back and forth, are the image's bytes
// however the stream cuts its reads; fields straddle the read-ahead's ends.
TEST(PEBinaryReaderTest, FieldsAreTheImageBytesWhateverTheStreamDelivers) {
  const std::vector<uint8_t> bytes = CountingBytes(3 * kAhead + 100);
  const auto size = static_cast<int32_t>(bytes.size());
  struct Seek {
    int32_t offset;
    int field_size;
  };
  const Seek kSeeks[] = {
      {0x3C, 4},               // back to the first read-ahead
      {0x3C + kAhead + 4, 4},  // just past the one begun there
      {0x3C, 4},
      {kAhead - 2, 4},    // across its end
      {kAhead + 500, 8},  // forward inside the next one
      {kAhead + 10, 2},   // back inside it
      {kAhead - 1, 1},    // just before it
      {size - 8, 8},      // the last field of the image
      {2 * kAhead, 4},
  };
  for (const int32_t max_read : kMaxReads) {
    SCOPED_TRACE(max_read);
    ScriptedStream stream(bytes);
    stream.max_read = max_read;
    PEBinaryReader reader(stream, size);
    constexpr int kSizes[] = {1, 2, 4, 8};
    size_t offset = 0;
    for (int i = 0; offset + 8 <= bytes.size(); ++i) {
      const int field_size = kSizes[i % 4];
      ASSERT_EQ(ReadField(reader, field_size), LittleEndianAt(bytes, offset, field_size)) << offset;
      offset += static_cast<size_t>(field_size);
      ASSERT_EQ(reader.CurrentOffset(), static_cast<int32_t>(offset));
    }
    for (const Seek& seek : kSeeks) {
      SCOPED_TRACE(seek.offset);
      reader.Seek(seek.offset);
      EXPECT_EQ(ReadField(reader, seek.field_size),
                LittleEndianAt(bytes, static_cast<size_t>(seek.offset), seek.field_size));
      EXPECT_EQ(reader.CurrentOffset(), seek.offset + seek.field_size);
    }
    reader.Seek(size - 3);
    EXPECT_THROW(reader.ReadUInt32(), BadImageFormatException);
    EXPECT_EQ(reader.ReadUInt16(), LittleEndianAt(bytes, bytes.size() - 3, 2));
  }
}

TEST(PEBinaryReaderTest, NullPaddedTextAcrossTheReadAheadEnd) {
  std::vector<uint8_t> bytes(kAhead + 16, 0);
  const std::string name = "abcde";
  std::copy(name.begin(), name.end(), bytes.begin() + kAhead - 3);
  for (const int32_t max_read : kMaxReads) {
    SCOPED_TRACE(max_read);
    ScriptedStream stream(bytes);
    stream.max_read = max_read;
    PEBinaryReader reader(stream, static_cast<int32_t>(bytes.size()));
    reader.Seek(kAhead - 3);
    EXPECT_EQ(reader.ReadNullPaddedUTF8(8), u"abcde");
    reader.Seek(8);
    EXPECT_EQ(reader.ReadNullPaddedUTF8(8), u"");
    EXPECT_EQ(reader.CurrentOffset(), 16);
  }
}

// A stream that ends before the length it claims fails only at the first
// field that needs the missing bytes.
TEST(PEBinaryReaderTest, StreamEndingEarlyFailsAtTheFieldThatNeedsMore) {
  const std::vector<uint8_t> bytes = CountingBytes(100);
  for (const int32_t max_read : kMaxReads) {
    SCOPED_TRACE(max_read);
    ScriptedStream stream(bytes);
    stream.max_read = max_read;
    stream.ClaimLength(2000);
    PEBinaryReader reader(stream, 2000);
    reader.Seek(96);
    EXPECT_EQ(reader.ReadUInt32(), LittleEndianAt(bytes, 96, 4));
    try {
      reader.ReadUInt32();
      ADD_FAILURE() << "no failure";
    } catch (const IOException& failure) {
      EXPECT_EQ(failure.Message(), "Unexpected stream end.");
    }
  }
}

// The headers of a small image, DOS header to CLI header, come in one or two
// stream reads rather than one for each of their fields.
TEST(PEBinaryReaderTest, HeadersOfASmallImageTakeFewStreamReads) {
  for (const TestImage& image : {ImageBuilder().Build(), ImageBuilder().Pe32Plus().Build()}) {
    ScriptedStream stream(image.bytes);
    const PEHeaders headers(&stream);
    EXPECT_GT(headers.MetadataSize(), 0);
    EXPECT_LE(stream.read_calls, 2);
  }
}

// Over a stream with a buffer of its own, the header fields are taken from
// that buffer: the headers and then a metadata block inside the bytes it
// holds cost one read of what lies under it, not one each.
TEST(PEBinaryReaderTest, HeadersAndASmallBlockShareTheStreamsBuffer) {
  const TestImage image = ImageBuilder().Build();
  ASSERT_LE(image.Size(), size_t{BufferedStream::kBufferSize});
  CountingBufferedStream stream(image.bytes);
  PEReader reader(&stream);
  ASSERT_TRUE(reader.HasMetadata());
  EXPECT_EQ(stream.source_reads, 1);
  EXPECT_EQ(reader.GetMetadataBlock().Content().PeekUInt32(0), 0x424A5342u);
  EXPECT_EQ(stream.source_reads, 1);
}

std::string Outcome(Stream& stream) {
  try {
    PEReader reader(&stream);
    return reader.HasMetadata() ? "(metadata)" : "(no metadata)";
  } catch (const BadImageFormatException& failure) {
    return failure.Message();
  }
}

// Short reads change no outcome of the header checks: each cut image gives
// what it gives over a stream that always delivers everything asked for.
TEST(PEBinaryReaderTest, ShortReadsGiveTheSameOutcomes) {
  const TestImage minimal = ImageBuilder().Build();
  std::vector<TestImage> images = {minimal, ImageBuilder().Pe32Plus().Build(), ImageBuilder().Native().Build()};
  const size_t cuts[] = {2,
                         62,
                         minimal.pe_signature_offset + 2,
                         minimal.optional_header_offset + 1,
                         minimal.section_table_offset - 1,
                         minimal.section_table_offset + 7,
                         minimal.section_table_offset + 39,
                         minimal.cor_header_offset + 71};
  for (const size_t cut : cuts) {
    TestImage image = minimal;
    image.Truncate(cut);
    images.push_back(image);
  }
  for (const TestImage& image : images) {
    SCOPED_TRACE(image.Size());
    ReadOnlyUnmanagedMemoryStream whole(image.bytes.data(), static_cast<int32_t>(image.Size()));
    const std::string expected = Outcome(whole);
    for (const int32_t max_read : kMaxReads) {
      SCOPED_TRACE(max_read);
      ScriptedStream stream(image.bytes);
      stream.max_read = max_read;
      EXPECT_EQ(Outcome(stream), expected);
    }
  }
}

}  // namespace
}  // namespace tarvel

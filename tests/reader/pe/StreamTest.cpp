/*
 * Checks the seek, read, size and backing rules of the PE reader's streams: one over memory, one
 * over a file with a buffer, and a scripted one that stands in for a caller's own. Patterned bytes
 * are put behind a stream, and what comes back is compared with the source by offset. The rule
 * tables run in loops, with SCOPED_TRACE naming the failing row. The file tests share a fixture
 * that writes a temporary file somewhat longer than three buffers, so that reads can cross buffer
 * edges and reach a partly filled last one.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <filesystem>
#include <numeric>
#include <vector>

#include "TestStreams.h"
#include "base/Exceptions.h"
#include "platform/File.h"
#include "platform/NativeString.h"
#include "reader/pe/BufferedStream.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/StreamExtensions.h"

namespace tarvel {
namespace {

using testing::ScriptedStream;
using testing::TempFile;

// The i / 256 term keeps the pattern from repeating every 256 bytes. Since 7 * 256 is 0 modulo
// 256, i * 7 alone would give bytes 0 and 256 the same value; with the term they are 0 and 1. A
// read that is off by a whole 4096-byte buffer therefore shows up as a difference of 16 in each
// byte.
std::vector<uint8_t> CountingBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(ReadOnlyUnmanagedMemoryStreamTest, SeekTable) {
  const std::array<uint8_t, 10> bytes{};
  // A row seeks to start first, then applies offset from origin. With a length of 10, offset -2
  // from the end gives 8, and offset 10 from the end gives 20. Targets may run from 0 to
  // INT32_MAX.
  struct Case {
    int64_t start;
    int64_t offset;
    SeekOrigin origin;
    int64_t target;  // -1: ArgumentOutOfRangeException
    const char* parameter;
  };
  const Case kCases[] = {
      {0, 4, SeekOrigin::kBegin, 4, nullptr},
      {4, 3, SeekOrigin::kCurrent, 7, nullptr},
      {4, -4, SeekOrigin::kCurrent, 0, nullptr},
      {0, -2, SeekOrigin::kEnd, 8, nullptr},
      {0, 10, SeekOrigin::kEnd, 20, nullptr},  // beyond the length is allowed
      {0, INT32_MAX, SeekOrigin::kBegin, INT32_MAX, nullptr},
      {0, int64_t{INT32_MAX} + 1, SeekOrigin::kBegin, -1, "offset"},
      {0, -1, SeekOrigin::kBegin, -1, "offset"},
      {4, -5, SeekOrigin::kCurrent, -1, "offset"},
      {0, INT64_MAX, SeekOrigin::kEnd, -1, "offset"},  // the sum overflows
      {4, INT64_MAX, SeekOrigin::kCurrent, -1, "offset"},
      {0, 0, static_cast<SeekOrigin>(7), -1, "origin"},
  };
  // A fresh stream for each row keeps the position left by one row from affecting the next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.start << " " << c.offset << " " << static_cast<int>(c.origin));
    ReadOnlyUnmanagedMemoryStream stream(bytes.data(), 10);
    stream.Seek(c.start, SeekOrigin::kBegin);
    if (c.target >= 0) {
      EXPECT_EQ(stream.Seek(c.offset, c.origin), c.target);
      EXPECT_EQ(stream.Position(), c.target);
    } else {
      // Caught by hand rather than with EXPECT_THROW because the message has to name the right
      // parameter: "offset" for a bad target, "origin" for an unknown enum value.
      try {
        stream.Seek(c.offset, c.origin);
        ADD_FAILURE() << "no failure";
      } catch (const ArgumentOutOfRangeException& failure) {
        EXPECT_EQ(failure.Message(), ArgumentOutOfRangeMessage(c.parameter));
      }
      // A refused seek must leave the position where it was.
      EXPECT_EQ(stream.Position(), c.start);
    }
  }
}

TEST(ReadOnlyUnmanagedMemoryStreamTest, ReadsStopAtTheEnd) {
  const std::vector<uint8_t> bytes = CountingBytes(10);
  ReadOnlyUnmanagedMemoryStream stream(bytes.data(), 10);
  std::array<uint8_t, 8> buffer{};
  stream.Seek(6, SeekOrigin::kBegin);
  // Only 4 bytes lie between position 6 and the end at 10, so an 8-byte buffer gets a short count
  // and not an error.
  ASSERT_EQ(stream.Read(buffer), 4);
  EXPECT_EQ(buffer[0], bytes[6]);
  EXPECT_EQ(buffer[3], bytes[9]);
  EXPECT_EQ(stream.Position(), 10);
  EXPECT_EQ(stream.Read(buffer), 0);
  EXPECT_EQ(stream.ReadByte(), -1);

  // At position 20 the remaining count, 10 - 20, is negative. Reads must treat that as the end and
  // must not move the position back to the length.
  stream.Seek(10, SeekOrigin::kEnd);  // length + 10
  EXPECT_EQ(stream.ReadByte(), -1);
  EXPECT_EQ(stream.Read(buffer), 0);
  EXPECT_EQ(stream.Position(), 20);

  stream.Seek(0, SeekOrigin::kBegin);
  EXPECT_EQ(stream.ReadByte(), bytes[0]);
  EXPECT_EQ(stream.Position(), 1);
}

// A size of 0 asks for everything from the position to the end, so length 100 at position 30 gives
// 70. An explicit size must fit in that remainder: 70 passes and 71 fails.
TEST(GetAndValidateSizeTest, Rules) {
  struct Case {
    int64_t length;
    int64_t position;
    int32_t size;
    int32_t expected;     // when no failure
    const char* failure;  // nullptr, "size" or "too large"
  };
  const Case kCases[] = {
      {100, 0, 0, 100, nullptr},
      {100, 30, 0, 70, nullptr},
      {100, 30, 70, 70, nullptr},
      {100, 30, 71, 0, "size"},
      {100, 0, -1, 0, "size"},
      {100, 100, 0, 0, nullptr},
      {int64_t{INT32_MAX}, 0, 0, INT32_MAX, nullptr},
      {int64_t{INT32_MAX} + 1, 0, 0, 0, "too large"},
      {int64_t{INT32_MAX} + 1, 1, 0, INT32_MAX, nullptr},
      {int64_t{INT32_MAX} + 10, 0, 5, 5, nullptr},  // a size given is not limited further
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.length << " " << c.position << " " << c.size);
    ScriptedStream stream({});
    // The stream holds no bytes and only reports this length, so lengths above INT32_MAX can be
    // tested without allocating them.
    stream.ClaimLength(c.length);
    stream.Seek(c.position, SeekOrigin::kBegin);
    if (c.failure == nullptr) {
      EXPECT_EQ(GetAndValidateSize(stream, c.size, "peStream"), c.expected);
    } else if (std::string(c.failure) == "size") {
      EXPECT_THROW(GetAndValidateSize(stream, c.size, "peStream"), ArgumentOutOfRangeException);
    } else {
      // The two failures need telling apart: an implied size too large for int32_t is an
      // ArgumentException about the stream, not an out-of-range size. The out-of-range handler
      // comes first so that the more general one cannot take its exceptions.
      try {
        GetAndValidateSize(stream, c.size, "peStream");
        ADD_FAILURE() << "no failure";
      } catch (const ArgumentOutOfRangeException&) {
        ADD_FAILURE() << "wrong kind";
      } catch (const ArgumentException& failure) {
        EXPECT_EQ(failure.Message(), ArgumentMessage("Stream length minus starting position is too large to hold "
                                                     "a PEImage.",
                                                     ParameterName("peStream")));
      }
    }
  }
}

TEST(CopyToTest, ShortReadsFillTheDestination) {
  const std::vector<uint8_t> bytes = CountingBytes(200000);
  ScriptedStream stream(bytes);
  // With at most 777 bytes a read, the 200000 bytes take at least 258 reads, so a copy that
  // trusted a single read would leave most of the destination zero.
  stream.max_read = 777;
  std::vector<uint8_t> destination(bytes.size());
  CopyTo(stream, destination);
  EXPECT_EQ(destination, bytes);
}

TEST(CopyToTest, EarlyEndFails) {
  ScriptedStream stream(CountingBytes(10));
  // One byte more than the stream holds, so the copy meets the end with a single byte still to
  // fill.
  std::vector<uint8_t> destination(11);
  try {
    CopyTo(stream, destination);
    ADD_FAILURE() << "no failure";
  } catch (const IOException& failure) {
    EXPECT_EQ(failure.Message(), "Unexpected stream end.");
  }
}

class FileStreamTest : public ::testing::Test {
 protected:
  FileStreamTest() : bytes_(CountingBytes(3 * FileStream::kBufferSize + 123)), file_(bytes_) {}

  FileStream Open() { return FileStream(platform::File::OpenForSharedRead(platform::FromDisplayText(file_.Path()))); }

  // Must stay declared before file_: members are initialized in declaration order, and file_ is
  // built from these bytes.
  std::vector<uint8_t> bytes_;
  TempFile file_;
};

TEST_F(FileStreamTest, ReadsMatchTheFileAcrossBufferBoundaries) {
  FileStream stream = Open();
  EXPECT_TRUE(stream.CanRead());
  EXPECT_TRUE(stream.CanSeek());
  EXPECT_EQ(stream.Length(), static_cast<int64_t>(bytes_.size()));
  ASSERT_NE(stream.Backing().MappableFile(), nullptr);

  // Reads of every size at positions around the buffer's edges, with seeks
  // inside and outside the buffered range in between.
  const int64_t kStarts[] = {0, 1, 4095, 4096, 4097, 4000, 8191, 12000, 12400};
  // The counts go from a single byte to more than 4096, so reads smaller than, equal to and larger
  // than a buffer of that size are tried from each start.
  const size_t kCounts[] = {1, 2, 4, 97, 4096, 5000};
  for (const int64_t start : kStarts) {
    for (const size_t count : kCounts) {
      SCOPED_TRACE(::testing::Message() << start << " + " << count);
      stream.Seek(start, SeekOrigin::kBegin);
      std::vector<uint8_t> got(count);
      size_t done = 0;
      // A read may return fewer bytes than asked for, so the loop goes on until the count is met
      // or a read returns 0, which means the end.
      while (done < count) {
        const int32_t n = stream.Read(std::span(got).subspan(done));
        if (n == 0) break;
        done += static_cast<size_t>(n);
      }
      // Near the end fewer bytes are left than asked for. Starts must not exceed the file size, or
      // this unsigned subtraction would wrap around.
      const size_t expected = std::min(count, bytes_.size() - static_cast<size_t>(start));
      ASSERT_EQ(done, expected);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(done), bytes_.begin() + start));
      EXPECT_EQ(stream.Position(), start + static_cast<int64_t>(done));
    }
  }
}

TEST_F(FileStreamTest, ReadByteAndRelativeSeeks) {
  FileStream stream = Open();
  EXPECT_EQ(stream.ReadByte(), bytes_[0]);
  EXPECT_EQ(stream.ReadByte(), bytes_[1]);
  stream.Seek(-2, SeekOrigin::kCurrent);  // back inside the buffer
  EXPECT_EQ(stream.ReadByte(), bytes_[0]);
  stream.Seek(-1, SeekOrigin::kEnd);
  EXPECT_EQ(stream.ReadByte(), bytes_.back());
  EXPECT_EQ(stream.ReadByte(), -1);
  // A target before the start is an IOException here, whereas the memory stream reports an
  // ArgumentOutOfRangeException.
  EXPECT_THROW(stream.Seek(-1, SeekOrigin::kBegin), IOException);
}

#ifndef _WIN32
// A file cut short between its first read and the read of a block beyond
// the buffer fails as a short read, whichever way the block is read.
// (Windows refuses to cut short a file open for reading.)
TEST_F(FileStreamTest, FileCutShortBeforeABlockReadIsAnUnexpectedEnd) {
  FileStream stream = Open();
  // This read and the length check come before the cut, while the file is still whole.
  EXPECT_EQ(stream.ReadByte(), bytes_[0]);
  EXPECT_EQ(stream.Length(), static_cast<int64_t>(bytes_.size()));
  std::filesystem::resize_file(file_.Path(), 2 * FileStream::kBufferSize);
  struct Case {
    int64_t start;
    int32_t size;
  };
  // All three ranges fit the original length but not the cut one. The first begins inside the
  // remaining data and runs past it, the second begins exactly at the new end, and the third is a
  // small block beginning 10 bytes after it.
  const Case kCases[] = {{FileStream::kBufferSize, 2 * FileStream::kBufferSize},
                         {2 * FileStream::kBufferSize, FileStream::kBufferSize + 1},
                         {2 * FileStream::kBufferSize + 10, 100}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start);
    try {
      (void)ReadMemoryBlockNoLock(stream, StreamRange{.start = c.start, .size = c.size});
      ADD_FAILURE() << "no failure";
    } catch (const IOException& failure) {
      EXPECT_EQ(failure.Message(), "Unexpected stream end.");
    }
  }
  // A range wholly inside the remaining two buffers' worth must still read correctly after the
  // failures above.
  const auto block = ReadMemoryBlockNoLock(stream, StreamRange{.start = 100, .size = FileStream::kBufferSize});
  EXPECT_TRUE(std::equal(block->Pointer(), block->Pointer() + FileStream::kBufferSize, bytes_.begin() + 100));
}
#endif

TEST_F(FileStreamTest, DisposeClosesTheFileOnce) {
  FileStream stream = Open();
  stream.Dispose();
  EXPECT_FALSE(stream.CanRead());
  EXPECT_EQ(stream.Backing().MappableFile(), nullptr);
  // A second call has to pass without throwing.
  stream.Dispose();
}

// What each kind of stream says backs it. The readers go by exactly this
// (the header reader by the buffer, the block provider by the file and the
// memory), so a part given where there is none, or left out, shows here.
TEST_F(FileStreamTest, BackingNamesWhatBacksEachStream) {
  const std::vector<uint8_t> bytes = CountingBytes(100);
  ReadOnlyUnmanagedMemoryStream memory(bytes.data(), 100);
  ScriptedStream own(bytes);
  BorrowingBufferedStream borrowing(own);
  FileStream file = Open();
  FileStream closed = Open();
  closed.Dispose();
  struct Case {
    const char* name;
    // Held by reference, so the streams must outlive the table; they are all declared in the test
    // body for that reason.
    Stream& stream;
    const BufferedStream* buffer;
    bool file;
    bool mappable;
    const uint8_t* memory;
    int32_t memory_length;
  };
  std::vector<Case> cases = {
      {"memory", memory, nullptr, false, false, bytes.data(), 100},
      {"a stream of the caller's own", own, nullptr, false, false, nullptr, 0},
      {"a buffer over the caller's stream", borrowing, &borrowing, false, false, nullptr, 0},
      {"open file", file, &file, true, true, nullptr, 0},
      {"closed file", closed, &closed, false, false, nullptr, 0},
  };
#ifndef _WIN32
  // A device: a file, but none the platform maps.
  FileStream device(platform::File::OpenForSharedRead(platform::FromDisplayText("/dev/null")));
  cases.push_back({"device", device, &device, true, false, nullptr, 0});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamBacking backing = c.stream.Backing();
    EXPECT_EQ(backing.buffer, c.buffer);
    // The file and its mappability are checked separately because a device has the first without
    // the second, while a closed file has neither but still reports its buffer.
    EXPECT_EQ(backing.file != nullptr, c.file);
    EXPECT_EQ(backing.MappableFile() != nullptr, c.mappable);
    EXPECT_EQ(backing.MappableFile(), c.mappable ? backing.file : nullptr);
    EXPECT_EQ(backing.lendable_memory.Pointer(), c.memory);
    EXPECT_EQ(backing.lendable_memory.Length(), c.memory_length);
  }
}

}  // namespace
}  // namespace tarvel

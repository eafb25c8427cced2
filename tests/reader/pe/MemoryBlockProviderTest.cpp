#include "reader/pe/MemoryBlockProvider.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TestStreams.h"
#include "base/Exceptions.h"
#include "platform/File.h"
#include "platform/NativeString.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/StreamExtensions.h"

namespace tarvel {
namespace {

using detail::ExternalMemoryBlock;
using detail::ExternalMemoryBlockProvider;
using detail::MemoryBlockProvider;
using detail::MemoryMappedFileBlock;
using detail::NativeHeapMemoryBlock;
using detail::ProviderStream;
using detail::StreamMemoryBlockProvider;
using testing::ScriptedStream;
using testing::TempFile;

constexpr int32_t kThreshold = StreamMemoryBlockProvider::kMemoryMapThreshold;

std::vector<uint8_t> PatternBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
  return bytes;
}

bool IsMapped(const AbstractMemoryBlock& block) {
  return dynamic_cast<const MemoryMappedFileBlock*>(&block) != nullptr;
}

bool HoldsBytes(const AbstractMemoryBlock& block, const std::vector<uint8_t>& bytes, size_t start) {
  const std::span<const uint8_t> content = block.GetView().AsSpan();
  return std::equal(content.begin(), content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
}

TEST(MemoryBlockProviderTest, RangeBoundsOfEveryProvider) {
  const std::vector<uint8_t> bytes = PatternBytes(100);
  struct Case {
    int32_t start;
    int32_t size;
    bool fits;
  };
  const Case kCases[] = {
      {0, 100, true}, {60, 40, true}, {100, 0, true},        {0, 101, false},       {61, 40, false},
      {-1, 1, false}, {1, -1, false}, {INT32_MIN, 0, false}, {0, INT32_MAX, false},
  };
  ScriptedStream stream(bytes);
  StreamMemoryBlockProvider stream_provider(HeldStream::Borrowed(&stream, /*leave_open=*/true),
                                            StreamRange{.start = 0, .size = 100});
  ExternalMemoryBlockProvider memory_provider(bytes.data(), 100);
  MemoryBlockProvider* const providers[] = {&stream_provider, &memory_provider};
  for (MemoryBlockProvider* provider : providers) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.start << " + " << c.size);
      if (c.fits) {
        const std::unique_ptr<AbstractMemoryBlock> block = provider->GetMemoryBlock(c.start, c.size);
        EXPECT_EQ(block->Size(), c.size);
        EXPECT_TRUE(HoldsBytes(*block, bytes, static_cast<size_t>(c.start)));
      } else {
        try {
          provider->GetMemoryBlock(c.start, c.size);
          ADD_FAILURE() << "no failure";
        } catch (const BadImageFormatException& failure) {
          EXPECT_EQ(failure.Message(), "Image is either too small or contains an invalid byte offset or count.");
        }
      }
    }
  }
}

TEST(MemoryBlockProviderTest, ImageStartOffsetsEveryBlock) {
  const std::vector<uint8_t> bytes = PatternBytes(300);
  ScriptedStream stream(bytes);
  StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, /*leave_open=*/true),
                                     StreamRange{.start = 100, .size = 200});
  const auto block = provider.GetMemoryBlock(10, 50);
  EXPECT_TRUE(HoldsBytes(*block, bytes, 110));
  EXPECT_THROW(provider.GetMemoryBlock(190, 11), BadImageFormatException);
}

TEST(MemoryBlockProviderTest, FileBlocksAboveTheThresholdAreMapped) {
  const std::vector<uint8_t> bytes = PatternBytes(3 * kThreshold);
  const TempFile file(bytes);
  auto owned = std::make_unique<FileStream>(platform::File::OpenForSharedRead(platform::FromDisplayText(file.Path())));
  StreamMemoryBlockProvider provider(HeldStream::Owned(std::move(owned)),
                                     StreamRange{.start = 0, .size = static_cast<int32_t>(bytes.size())});
  struct Case {
    int32_t start;
    int32_t size;
    bool mapped;
  };
  // Odd starts: the view begins at a page boundary before the requested byte.
  const Case kCases[] = {
      {0, kThreshold, false},
      {0, kThreshold + 1, true},
      {4097, kThreshold + 1, true},
      {123, kThreshold, false},
      {kThreshold - 1, 2 * kThreshold + 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.start << " + " << c.size);
    const auto block = provider.GetMemoryBlock(c.start, c.size);
    EXPECT_EQ(IsMapped(*block), c.mapped);
    EXPECT_EQ(block->Size(), c.size);
    EXPECT_TRUE(HoldsBytes(*block, bytes, static_cast<size_t>(c.start)));
  }
  EXPECT_TRUE(provider.UsesMapping());
}

TEST(MemoryBlockProviderTest, MappedBlockOutlivesItsProvider) {
  const std::vector<uint8_t> bytes = PatternBytes(2 * kThreshold);
  const TempFile file(bytes);
  auto owned = std::make_unique<FileStream>(platform::File::OpenForSharedRead(platform::FromDisplayText(file.Path())));
  auto provider = std::make_unique<StreamMemoryBlockProvider>(
      HeldStream::Owned(std::move(owned)), StreamRange{.start = 0, .size = static_cast<int32_t>(bytes.size())});
  const auto block = provider->GetMemoryBlock(1, kThreshold + 100);
  ASSERT_TRUE(IsMapped(*block));
  provider->Dispose();
  provider.reset();
  EXPECT_TRUE(HoldsBytes(*block, bytes, 1));
}

TEST(MemoryBlockProviderTest, NonFileStreamsAreAlwaysCopied) {
  const std::vector<uint8_t> bytes = PatternBytes(4 * kThreshold);
  ScriptedStream stream(bytes);
  StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, true),
                                     StreamRange{.start = 0, .size = static_cast<int32_t>(bytes.size())});
  EXPECT_FALSE(provider.UsesMapping());
  const auto block = provider.GetMemoryBlock(5, 3 * kThreshold);
  EXPECT_FALSE(IsMapped(*block));
  EXPECT_TRUE(HoldsBytes(*block, bytes, 5));
}

// A file's large blocks are mapped (above); a memory stream's blocks of any
// size are views of the caller's bytes, which outlive the provider.
TEST(MemoryBlockProviderTest, MemoryStreamBlocksAreViewsOfTheCallersBytes) {
  const std::vector<uint8_t> bytes = PatternBytes(4 * kThreshold);
  constexpr int32_t kImageStart = 100;
  struct Case {
    int32_t start;
    int32_t size;
  };
  const Case kCases[] = {{0, 1}, {7, kThreshold}, {0, kThreshold + 1}, {kThreshold, 2 * kThreshold}};
  std::unique_ptr<AbstractMemoryBlock> kept;
  {
    ReadOnlyUnmanagedMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    StreamMemoryBlockProvider provider(
        HeldStream::Borrowed(&stream, true),
        StreamRange{.start = kImageStart, .size = static_cast<int32_t>(bytes.size()) - kImageStart});
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.start << " + " << c.size);
      auto block = provider.GetMemoryBlock(c.start, c.size);
      EXPECT_FALSE(IsMapped(*block));
      EXPECT_EQ(block->Pointer(), bytes.data() + kImageStart + c.start);
      EXPECT_EQ(block->Size(), c.size);
      kept = std::move(block);
    }
    // Past the image: refused before any view is made.
    EXPECT_THROW(provider.GetMemoryBlock(1, static_cast<int32_t>(bytes.size()) - kImageStart), BadImageFormatException);
  }
  EXPECT_TRUE(HoldsBytes(*kept, bytes, kImageStart + kThreshold));
}

TEST(MemoryBlockProviderTest, MappingThatYieldsNoViewFallsBackToCopyingForGood) {
  // The provider is told the image is larger than the file: the view past the
  // file's end is refused, the block is read instead and ends early.
  const std::vector<uint8_t> bytes = PatternBytes(2 * kThreshold);
  const TempFile file(bytes);
  FileStream stream(platform::File::OpenForSharedRead(platform::FromDisplayText(file.Path())));
  StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, true),
                                     StreamRange{.start = 0, .size = 4 * kThreshold});
  EXPECT_THROW(provider.GetMemoryBlock(kThreshold, 2 * kThreshold), IOException);
  EXPECT_FALSE(provider.UsesMapping());
  const auto block = provider.GetMemoryBlock(0, kThreshold + 1);
  EXPECT_FALSE(IsMapped(*block));
  EXPECT_TRUE(HoldsBytes(*block, bytes, 0));
}

TEST(ReadMemoryBlockNoLockTest, ShortReadsFillTheBlock) {
  const std::vector<uint8_t> bytes = PatternBytes(100000);
  ScriptedStream stream(bytes);
  stream.max_read = 1000;
  const auto block = ReadMemoryBlockNoLock(stream, StreamRange{.start = 17, .size = 99000});
  EXPECT_TRUE(HoldsBytes(*block, bytes, 17));
  EXPECT_EQ(stream.read_calls, 99);  // 99000 bytes, 1000 at a time
}

TEST(ReadMemoryBlockNoLockTest, OneReadWhenTheStreamAllows) {
  const std::vector<uint8_t> bytes = PatternBytes(100000);
  ScriptedStream stream(bytes);
  const auto block = ReadMemoryBlockNoLock(stream, StreamRange{.start = 0, .size = 100000});
  EXPECT_TRUE(HoldsBytes(*block, bytes, 0));
  EXPECT_EQ(stream.read_calls, 1);
}

TEST(ReadMemoryBlockNoLockTest, EarlyEndFailsAndFreesTheBlock) {
  // Under ASan a block left behind shows as a leak.
  ScriptedStream stream(PatternBytes(1000));
  stream.ClaimLength(5000);
  stream.max_read = 300;
  StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, true), StreamRange{.start = 0, .size = 5000});
  try {
    provider.GetMemoryBlock(100, 2000);
    ADD_FAILURE() << "no failure";
  } catch (const IOException& failure) {
    EXPECT_EQ(failure.Message(), "Unexpected stream end.");
  }
}

TEST(MemoryBlockProviderTest, DisposeReleasesTheStreamOnce) {
  struct Case {
    bool leave_open;
    int disposals;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.leave_open);
    ScriptedStream stream(PatternBytes(10));
    {
      StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, c.leave_open),
                                         StreamRange{.start = 0, .size = 10});
      provider.Dispose();
      provider.Dispose();
    }  // and the destructor
    EXPECT_EQ(stream.dispose_count, c.disposals);
  }
}

TEST(MemoryBlockProviderTest, ExternalProviderLendsAMemoryStream) {
  const std::vector<uint8_t> bytes = PatternBytes(64);
  ExternalMemoryBlockProvider provider(bytes.data(), 64);
  ProviderStream lent = provider.GetStream();
  ASSERT_TRUE(lent.stream.IsOwned());
  EXPECT_EQ(lent.constraints.guard, nullptr);
  EXPECT_EQ(lent.constraints.image_start, 0);
  EXPECT_EQ(lent.constraints.image_size, 64);
  EXPECT_EQ(lent.stream->Length(), 64);
  lent.stream->Seek(63, SeekOrigin::kBegin);
  EXPECT_EQ(lent.stream->ReadByte(), bytes[63]);
  provider.Dispose();
  EXPECT_EQ(provider.Size(), 0);
  EXPECT_THROW(provider.GetMemoryBlock(0, 1), BadImageFormatException);
}

TEST(AbstractMemoryBlockTest, DisposeForgetsTheMemory) {
  NativeHeapMemoryBlock heap(16);
  ExternalMemoryBlock external(heap.Pointer(), 16);
  AbstractMemoryBlock* const blocks[] = {&heap, &external};
  for (AbstractMemoryBlock* block : blocks) {
    block->Dispose();
    block->Dispose();
    EXPECT_EQ(block->Pointer(), nullptr);
    EXPECT_EQ(block->Size(), 0);
    EXPECT_THROW(block->GetView().PeekByte(0), BadImageFormatException);
  }
}

// The reader's view gives the block's bytes while the block lives, and
// nothing once it is disposed.
TEST(PEMemoryBlockTest, ViewFollowsTheBlock) {
  NativeHeapMemoryBlock heap(16);
  heap.MutablePointer()[3] = 0x5A;
  const PEMemoryBlock view(&heap);
  EXPECT_EQ(view.Pointer(), heap.Pointer());
  EXPECT_EQ(view.Length(), 16);
  EXPECT_EQ(view.Content().PeekByte(3), 0x5A);
  heap.Dispose();
  EXPECT_EQ(view.Pointer(), nullptr);
  EXPECT_EQ(view.Length(), 0);
  EXPECT_EQ(view.Content().Length(), 0);
  const PEMemoryBlock none;
  EXPECT_EQ(none.Pointer(), nullptr);
  EXPECT_EQ(none.Length(), 0);
}

}  // namespace
}  // namespace tarvel

#include "reader/pe/MemoryBlockProvider.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <thread>
#include <vector>

#include "TestStreams.h"
#include "base/Exceptions.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/NativeString.h"
#include "reader/pe/BlockTestHook.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/StreamExtensions.h"
#include "support/CutFile.h"
#include "support/MappedAbove.h"

namespace tarvel {
namespace {

using detail::ExternalMemoryBlock;
using detail::ExternalMemoryBlockProvider;
using detail::LazilyCopiedBlock;
using detail::MemoryBlockProvider;
using detail::MemoryMappedFileBlock;
using detail::NativeHeapMemoryBlock;
using detail::ProviderStream;
using detail::StreamMemoryBlockProvider;
using testing::MappedAboveTestThreshold;
using testing::ScriptedStream;
using testing::TempFile;

// The mapping tests map above this (MappedAboveTestThreshold).
constexpr int32_t kThreshold = kMemoryMapThresholdForTests;
constexpr int32_t kLazyThreshold = StreamMemoryBlockProvider::kLazyCopyThreshold;
constexpr int32_t kChunk = StreamMemoryBlockProvider::kLazyChunkSize;

// The product alone repeats every 256 bytes, so the shifted index is mixed in to tell neighbouring
// 256-byte runs apart: byte 1 is 31, byte 257 is 30. A block taken from a slightly wrong offset
// therefore fails the comparison. The whole pattern repeats after 65536 bytes, so a shift by
// exactly that much would go unnoticed.
std::vector<uint8_t> PatternBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
  return bytes;
}

bool IsMapped(const AbstractMemoryBlock& block) {
  return dynamic_cast<const MemoryMappedFileBlock*>(&block) != nullptr;
}

const LazilyCopiedBlock* AsLazy(const AbstractMemoryBlock& block) {
  return dynamic_cast<const LazilyCopiedBlock*>(&block);
}

// Blocks of every file copied lazily, as those of a file whose first read
// found its bytes in memory are (unread bytes then read as 0xCC).
struct AnyFileCopiedLazily {
  AnyFileCopiedLazily() noexcept {
    SetLazyCopyForTests(kLazyThreshold, static_cast<unsigned>(std::countr_zero(static_cast<uint32_t>(kChunk))));
  }
  ~AnyFileCopiedLazily() { ResetLazyCopyForTests(); }
  AnyFileCopiedLazily(const AnyFileCopiedLazily&) = delete;
  AnyFileCopiedLazily& operator=(const AnyFileCopiedLazily&) = delete;
};

// A provider over a file of pattern bytes, which it owns.
struct FileProvider {
  explicit FileProvider(size_t size) : bytes(PatternBytes(size)), file(bytes) {
    provider = std::make_unique<StreamMemoryBlockProvider>(
        HeldStream::Owned(
            std::make_unique<FileStream>(platform::File::OpenForSharedRead(platform::FromDisplayText(file.Path())))),
        StreamRange{.start = 0, .size = static_cast<int32_t>(size)});
  }
  std::vector<uint8_t> bytes;
  TempFile file;
  std::unique_ptr<StreamMemoryBlockProvider> provider;
};

// Compares only as many bytes as the block has, so an empty or shortened block also passes; tests
// that care check Size() as well. The caller must keep start plus the block's size within bytes.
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
  const MappedAboveTestThreshold mapped_above;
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
  const MappedAboveTestThreshold mapped_above;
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
  const AnyFileCopiedLazily lazily;
  const MappedAboveTestThreshold mapped_above;
  // The provider is told the image is larger than the file: the view past the
  // file's end is refused, the block is copied lazily instead, and its read
  // past the file's end ends early.
  const std::vector<uint8_t> bytes = PatternBytes(2 * kThreshold);
  const TempFile file(bytes);
  FileStream stream(platform::File::OpenForSharedRead(platform::FromDisplayText(file.Path())));
  StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, true),
                                     StreamRange{.start = 0, .size = 4 * kThreshold});
  const auto past_the_end = provider.GetMemoryBlock(kThreshold, 2 * kThreshold);
  EXPECT_FALSE(IsMapped(*past_the_end));
  EXPECT_EQ(past_the_end->GetView().PeekByte(0), bytes[kThreshold]);
  EXPECT_THROW(past_the_end->GetView().PeekByte(kThreshold), IOException);
  EXPECT_FALSE(provider.UsesMapping());
  const auto block = provider.GetMemoryBlock(0, kThreshold + 1);
  EXPECT_FALSE(IsMapped(*block));
  EXPECT_TRUE(HoldsBytes(*block, bytes, 0));
}

// Between the lazy threshold and the mapping threshold a file's block is
// allocated and read a chunk at a time, each chunk when a read first
// reaches it; up to the lazy threshold it is copied whole.
TEST(MemoryBlockProviderTest, FileBlocksAboveTheLazyThresholdAreReadAsTheyAreReached) {
  const AnyFileCopiedLazily lazily;
  FileProvider source(size_t{4} * kLazyThreshold);
  const int32_t start = 123;  // chunks count from the block's start
  const auto small = source.provider->GetMemoryBlock(start, kLazyThreshold);
  EXPECT_EQ(AsLazy(*small), nullptr);
  EXPECT_EQ(small->Fill(), nullptr);
  EXPECT_TRUE(HoldsBytes(*small, source.bytes, start));

  const auto block = source.provider->GetMemoryBlock(start, 3 * kLazyThreshold + 5);
  const LazilyCopiedBlock* lazy = AsLazy(*block);
  ASSERT_NE(lazy, nullptr);
  EXPECT_FALSE(IsMapped(*block));
  EXPECT_EQ(lazy->ChunkCount(), size_t{(3 * kLazyThreshold + 5 + kChunk - 1) / kChunk});
  EXPECT_EQ(lazy->PresentChunks(), 0u);
  const MemoryBlock view = block->GetView();
  struct Case {
    const char* name;
    int32_t offset;
    int32_t count;
    size_t present_after;  // chunks present after the read
  };
  const Case kCases[] = {
      {"a byte of the third chunk", 2 * kChunk + 7, 1, 1},
      {"the same chunk again", 2 * kChunk, kChunk, 1},
      {"across the first two chunks", kChunk - 2, 4, 3},
      {"the last byte, in the short last chunk", view.Length() - 1, 1, 4},
      {"a run over present and missing chunks", 0, 5 * kChunk, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::span<const uint8_t> bytes = view.GetSpan(c.offset, c.count);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), source.bytes.begin() + start + c.offset));
    EXPECT_EQ(lazy->PresentChunks(), c.present_after);
  }
  // A run gives the present bytes up to its chunk's end.
  EXPECT_EQ(view.GetRun(kChunk + 10).size(), size_t{kChunk - 10});
  EXPECT_TRUE(HoldsBytes(*block, source.bytes, start));
  EXPECT_EQ(lazy->PresentChunks(), lazy->ChunkCount());
}

#if !defined(_WIN32)
// Blocks are copied lazily only from a file whose first read found its
// bytes in memory (a file opened from its folder's listing, read once from
// its start, as the folder scan does): there blocks up to 64 MiB are read as
// they are reached. Any other file's block is copied whole up to 1 MiB and
// mapped above it, since each chunk would be a read of its own.
TEST(MemoryBlockProviderTest, BlocksAreCopiedLazilyOnlyWhereTheFilesReadsWereFoundInMemory) {
  const std::vector<uint8_t> bytes = PatternBytes(size_t{3} * kThreshold);
  const TempFile file(bytes);
  const std::string path = file.Path();
  const std::string folder_path = path.substr(0, path.rfind('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  std::unique_ptr<platform::Folder> folder;
  ASSERT_EQ(platform::Folder::Open(platform::FromDisplayText(folder_path), folder),
            platform::FolderOpenStatus::kOpened);
  enum class Kind { kWhole, kLazy, kMapped };
  struct Case {
    const char* name;
    bool listed;
    int32_t size;
    Kind kind;
  };
  const Case kCases[] = {
      {"listed, first read in memory, 3 MiB", true, 3 * kThreshold, Kind::kLazy},
      {"listed, first read in memory, 128 KiB", true, 2 * kLazyThreshold, Kind::kLazy},
      {"listed, first read in memory, 64 KiB", true, kLazyThreshold, Kind::kWhole},
      {"given by path, 3 MiB", false, 3 * kThreshold, Kind::kMapped},
      {"given by path, 1 MiB", false, kThreshold, Kind::kWhole},
      {"given by path, 128 KiB", false, 2 * kLazyThreshold, Kind::kWhole},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::File opened = c.listed ? platform::File::OpenForSharedRead(platform::FromDisplayText(path), *folder,
                                                                         platform::FromDisplayText(name))
                                     : platform::File::OpenForSharedRead(platform::FromDisplayText(path));
    FileStream stream(std::move(opened));
    std::vector<uint8_t> head(4096);
    ASSERT_EQ(stream.Read(head), 4096);
    StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, /*leave_open=*/true),
                                       StreamRange{.start = 0, .size = static_cast<int32_t>(bytes.size())});
    const auto block = provider.GetMemoryBlock(5, c.size - 5);
    const Kind kind = AsLazy(*block) != nullptr ? Kind::kLazy : IsMapped(*block) ? Kind::kMapped : Kind::kWhole;
    EXPECT_EQ(kind, c.kind);
    EXPECT_TRUE(HoldsBytes(*block, bytes, 5));
  }
}
#endif

// A block handed out stays valid without its provider: the provider reads
// what a lazily copied block lacks before it lets the stream go.
TEST(MemoryBlockProviderTest, LazilyCopiedBlockOutlivesItsProvider) {
  const AnyFileCopiedLazily lazily;
  FileProvider source(size_t{2} * kLazyThreshold);
  const auto block = source.provider->GetMemoryBlock(1, 2 * kLazyThreshold - 1);
  ASSERT_NE(AsLazy(*block), nullptr);
  EXPECT_EQ(block->GetView().PeekByte(kChunk), source.bytes[kChunk + 1]);
  source.provider->Dispose();
  EXPECT_EQ(AsLazy(*block)->PresentChunks(), AsLazy(*block)->ChunkCount());
  source.provider.reset();
  EXPECT_TRUE(HoldsBytes(*block, source.bytes, 1));
  // A block disposed first is forgotten: the provider reads nothing for it.
  FileProvider again(size_t{2} * kLazyThreshold);
  auto dropped = again.provider->GetMemoryBlock(0, 2 * kLazyThreshold);
  dropped->Dispose();
  EXPECT_EQ(dropped->Fill(), nullptr);
  EXPECT_EQ(dropped->Size(), 0);
  again.provider->Dispose();
}

#if !defined(_WIN32)
// A chunk read after the file was cut below it comes up short as a copy
// does: that read fails, the chunk stays missing, and the stream tells the
// change. POSIX only: Windows refuses to cut a file open here.
TEST(MemoryBlockProviderTest, LazyChunkOfAFileCutShortFailsItsRead) {
  const AnyFileCopiedLazily lazily;
  const std::vector<uint8_t> bytes = PatternBytes(size_t{4} * kLazyThreshold);
  const TempFile file(bytes);
  FileStream stream(platform::File::OpenForSharedRead(platform::FromDisplayText(file.Path())));
  StreamMemoryBlockProvider provider(HeldStream::Borrowed(&stream, /*leave_open=*/true),
                                     StreamRange{.start = 0, .size = static_cast<int32_t>(bytes.size())});
  const auto block = provider.GetMemoryBlock(0, 4 * kLazyThreshold);
  const MemoryBlock view = block->GetView();
  EXPECT_EQ(view.PeekByte(10), bytes[10]);
  EXPECT_FALSE(stream.SourceChanged());
  testing::CutFileShort(file.Path(), size_t{2} * kLazyThreshold + 100, /*write_back=*/false);
  // Below the cut: read as it is now.
  EXPECT_EQ(view.PeekByte(2 * kLazyThreshold - 1), bytes[2 * kLazyThreshold - 1]);
  struct Case {
    const char* name;
    int32_t offset;
  };
  for (const Case c : {Case{"the chunk the cut runs through", 2 * kLazyThreshold + 200},
                       Case{"a chunk past the cut", 3 * kLazyThreshold}, Case{"again", 3 * kLazyThreshold}}) {
    SCOPED_TRACE(c.name);
    try {
      view.PeekByte(c.offset);
      ADD_FAILURE() << "no failure";
    } catch (const IOException& failure) {
      EXPECT_EQ(failure.Message(), "Unexpected stream end.");
    }
  }
  EXPECT_EQ(AsLazy(*block)->PresentChunks(), 2u);
  EXPECT_TRUE(stream.SourceChanged());
}
#endif

// Threads reading one lazily copied block at once, each in its own order,
// all see the file's bytes; each chunk is read once.
TEST(MemoryBlockProviderTest, ThreadsReadOneLazilyCopiedBlockAtOnce) {
  const AnyFileCopiedLazily lazily;
  FileProvider source(size_t{6} * kLazyThreshold);
  const auto block = source.provider->GetMemoryBlock(3, 6 * kLazyThreshold - 3);
  ASSERT_NE(AsLazy(*block), nullptr);
  const MemoryBlock view = block->GetView();
  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Strided so that the threads meet at the same chunks in other orders.
      for (int32_t step = 0; step < view.Length(); step += 97) {
        const int32_t offset = (step * (t + 1) + t * 4099) % (view.Length() - 8);
        const uint64_t value = view.PeekUInt64(offset);
        uint64_t expected = 0;
        for (int i = 7; i >= 0; --i) expected = expected << 8 | source.bytes[static_cast<size_t>(3 + offset + i)];
        if (value != expected) ++mismatches[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << t;
  EXPECT_TRUE(HoldsBytes(*block, source.bytes, 3));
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
  // Offset 63 is the last valid byte, so this also shows that the lent stream reaches the end of
  // the memory.
  lent.stream->Seek(63, SeekOrigin::kBegin);
  EXPECT_EQ(lent.stream->ReadByte(), bytes[63]);
  provider.Dispose();
  // With the size at 0 even a one-byte request falls outside the bounds, so it fails as a bad
  // image before the old pointer is used.
  EXPECT_EQ(provider.Size(), 0);
  EXPECT_THROW(provider.GetMemoryBlock(0, 1), BadImageFormatException);
}

TEST(AbstractMemoryBlockTest, DisposeForgetsTheMemory) {
  NativeHeapMemoryBlock heap(16);
  // Borrows the heap block's memory, which is already disposed when this block's turn comes in the
  // loop, so its Dispose must not touch the bytes. The second Dispose on each block must have no
  // effect.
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

#include "reader/pe/MemoryBlockProvider.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "base/MemoryPoison.h"
#include "reader/pe/BlockTestHook.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace {

// Which blocks are copied lazily, and in what chunks (see BlockTestHook.h).
struct LazyCopySettings {
  int32_t threshold = detail::StreamMemoryBlockProvider::kLazyCopyThreshold;
  unsigned chunk_shift =
      static_cast<unsigned>(std::countr_zero(static_cast<uint32_t>(detail::StreamMemoryBlockProvider::kLazyChunkSize)));
  bool mark_unread = false;    // unread bytes set to 0xCC
  bool from_any_file = false;  // lazily whatever a file's first read found
};
static_assert(std::has_single_bit(static_cast<uint32_t>(detail::StreamMemoryBlockProvider::kLazyChunkSize)),
              "chunks are aligned: a power of two");

LazyCopySettings g_lazy_copy;
int32_t g_lazy_map_threshold = detail::StreamMemoryBlockProvider::kLazyMemoryMapThreshold;

}  // namespace

void SetLazyCopyForTests(int32_t threshold, unsigned chunk_shift) noexcept {
  g_lazy_copy = LazyCopySettings{threshold, chunk_shift, /*mark_unread=*/true, /*from_any_file=*/true};
}

void ResetLazyCopyForTests() noexcept { g_lazy_copy = LazyCopySettings{}; }

void SetMemoryMapThresholdForTests(int32_t threshold) noexcept { g_lazy_map_threshold = threshold; }

}  // namespace tarvel

namespace tarvel::detail {

std::unique_ptr<AbstractMemoryBlock> MemoryBlockProvider::GetMemoryBlock(int32_t start, int32_t size) {
  if (OffsetRangeExceeds(start, size, Size())) Throw::ImageTooSmallOrContainsInvalidOffsetOrCount();
  return GetMemoryBlockImpl(ImageRange{.start = start, .size = size});
}

StreamMemoryBlockProvider::StreamMemoryBlockProvider(HeldStream stream, StreamRange image)
    : stream_(std::move(stream)),
      image_start_(image.start),
      image_size_(image.size),
      use_mapping_(stream_->Backing().MappableFile() != nullptr) {}

Stream& StreamMemoryBlockProvider::LockedStream() const {
  Stream* stream = stream_.Get();
  assert(stream != nullptr && "the reader drops a provider when it is disposed");
  return *stream;
}

ProviderStream StreamMemoryBlockProvider::GetStream() {
  const std::lock_guard lock(guard_);
  return ProviderStream{HeldStream::Borrowed(&LockedStream(), /*leave_open=*/true),
                        StreamConstraints{&guard_, image_start_, image_size_}};
}

std::unique_ptr<AbstractMemoryBlock> StreamMemoryBlockProvider::GetMemoryBlockImpl(ImageRange range) {
  const int64_t absolute = image_start_ + range.start;
  const int32_t size = range.size;
  // One hold of the guard for all the block's uses of the stream.
  const std::lock_guard lock(guard_);
  Stream& stream = LockedStream();
  const StreamBacking backing = stream.Backing();
  // Memory the caller keeps is lent, not copied. The range lies inside it:
  // the image does, and GetMemoryBlock tested the range against the image.
  if (const MemoryBlock memory = backing.lendable_memory; memory.Pointer() != nullptr) {
    const MemoryBlock lent = memory.GetMemoryBlockAt(static_cast<int32_t>(absolute), size);
    return std::make_unique<ExternalMemoryBlock>(lent.Pointer(), lent.Length());
  }
  // Only a file's blocks, and only where its reads are found in memory: it
  // can seek, so a chunk is read where it lies, and a chunk's read is cheap.
  const platform::File* file = backing.MappableFile();
  const bool lazy = file != nullptr && (g_lazy_copy.from_any_file || file->FirstReadFoundInMemory());
  const int32_t map_threshold = lazy ? g_lazy_map_threshold : kMemoryMapThreshold;
  if (use_mapping_.load() && size > map_threshold) {
    if (auto block = TryCreateMemoryMappedFileBlock(stream, absolute, size)) return block;
    use_mapping_.store(false);
  }
  if (lazy && size > g_lazy_copy.threshold) {
    auto block = std::make_unique<LazilyCopiedBlock>(*this, StreamRange{.start = absolute, .size = size},
                                                     g_lazy_copy.chunk_shift);
    block->next_ = lazy_blocks_;
    if (lazy_blocks_ != nullptr) lazy_blocks_->previous_ = block.get();
    lazy_blocks_ = block.get();
    return block;
  }
  return ReadMemoryBlockNoLock(stream, StreamRange{.start = absolute, .size = size});
}

void StreamMemoryBlockProvider::FillLazily(const LazilyCopiedBlock& block, size_t first, size_t last) {
  const std::lock_guard lock(guard_);
  // A block the provider let go of was detached under this hold's guard.
  if (block.provider_.load(std::memory_order_relaxed) != this) Throw::UnexpectedStreamEnd();
  block.ReadChunksNoLock(LockedStream(), first, last);
}

void StreamMemoryBlockProvider::Forget(LazilyCopiedBlock& block) noexcept {
  const std::lock_guard lock(guard_);
  if (block.provider_.load(std::memory_order_relaxed) != this) return;
  if (block.previous_ != nullptr) block.previous_->next_ = block.next_;
  if (block.next_ != nullptr) block.next_->previous_ = block.previous_;
  if (lazy_blocks_ == &block) lazy_blocks_ = block.next_;
  block.Detach();
}

void StreamMemoryBlockProvider::CompleteLazyBlocksNoLock() noexcept {
  while (LazilyCopiedBlock* block = lazy_blocks_) {
    lazy_blocks_ = block->next_;
    if (lazy_blocks_ != nullptr) lazy_blocks_->previous_ = nullptr;
    if (stream_.Get() != nullptr) {
      try {
        block->ReadChunksNoLock(LockedStream(), 0, block->ChunkCount() - 1);
      } catch (...) {
        // What is missing stays missing and fails when read.
      }
    }
    block->Detach();
  }
}

std::unique_ptr<AbstractMemoryBlock> StreamMemoryBlockProvider::TryCreateMemoryMappedFileBlock(Stream& stream,
                                                                                               int64_t absolute,
                                                                                               int32_t size) {
  // The caller holds the guard, so the whole-file mapping is made once
  // however many threads ask.
  if (mapping_ == nullptr) {
    const platform::File* file = stream.Backing().MappableFile();
    if (file == nullptr) return nullptr;
    mapping_ = platform::FileMapping::Create(*file);
    if (mapping_ == nullptr) return nullptr;
  }
  std::unique_ptr<platform::MappedView> view = mapping_->CreateView(absolute, size);
  if (view == nullptr) return nullptr;
  return std::make_unique<MemoryMappedFileBlock>(std::move(view), size);
}

void StreamMemoryBlockProvider::Dispose() noexcept {
  // Both are taken out under the guard, so each is released once; the
  // stream first, then the mapping.
  HeldStream stream;
  std::unique_ptr<platform::FileMapping> mapping;
  {
    const std::lock_guard lock(guard_);
    CompleteLazyBlocksNoLock();
    stream = std::move(stream_);
    mapping = std::move(mapping_);
  }
  stream.Release();
  mapping.reset();
}

StreamMemoryBlockProvider::~StreamMemoryBlockProvider() {
  // No other thread may use a provider that is being destroyed: what
  // Dispose left is released without the guard, in Dispose's order.
  CompleteLazyBlocksNoLock();
  stream_.Release();
  mapping_.reset();
}

namespace {

// The memory of a lazily copied block: uninitialised, or 0xCC for a test.
std::unique_ptr<uint8_t[]> AllocateLazyBlock(int32_t size) {
  assert(size > 0 && "only blocks above the threshold are copied lazily");
  std::unique_ptr<uint8_t[]> data(new uint8_t[static_cast<size_t>(size)]);
  if (g_lazy_copy.mark_unread) std::memset(data.get(), 0xCC, static_cast<size_t>(size));
  PoisonMemory(data.get(), static_cast<size_t>(size));
  return data;
}

size_t ChunkCountOf(int32_t size, unsigned chunk_shift) { return ((static_cast<size_t>(size) - 1) >> chunk_shift) + 1; }

}  // namespace

LazilyCopiedBlock::LazilyCopiedBlock(StreamMemoryBlockProvider& provider, StreamRange range, unsigned chunk_shift)
    : LazilyCopiedBlock(provider, range, chunk_shift, AllocateLazyBlock(range.size),
                        std::make_unique<std::atomic<uint8_t>[]>(ChunkCountOf(range.size, chunk_shift))) {}

LazilyCopiedBlock::LazilyCopiedBlock(StreamMemoryBlockProvider& provider, StreamRange range, unsigned chunk_shift,
                                     std::unique_ptr<uint8_t[]> data, std::unique_ptr<std::atomic<uint8_t>[]> marks)
    : BlockFill(data.get(), chunk_shift, marks.get()),
      data_(std::move(data)),
      marks_(std::move(marks)),
      start_(range.start),
      size_(range.size),
      chunk_shift_(chunk_shift),
      chunk_count_(ChunkCountOf(range.size, chunk_shift)),
      provider_(&provider) {}

LazilyCopiedBlock::~LazilyCopiedBlock() { Dispose(); }

const uint8_t* LazilyCopiedBlock::Pointer() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return data_.get();
}

int32_t LazilyCopiedBlock::Size() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return data_ != nullptr ? size_ : 0;
}

const BlockFill* LazilyCopiedBlock::Fill() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return data_ != nullptr ? this : nullptr;
}

void LazilyCopiedBlock::Dispose() noexcept {
  // The provider first, so that it never reads into freed memory.
  if (StreamMemoryBlockProvider* provider = provider_.load()) provider->Forget(*this);
  std::unique_ptr<uint8_t[]> released;
  const std::lock_guard<std::mutex> lock(mutex_);
  released = std::move(data_);
  if (released != nullptr) UnpoisonMemory(released.get(), static_cast<size_t>(size_));
}

void LazilyCopiedBlock::Detach() noexcept { provider_.store(nullptr); }

size_t LazilyCopiedBlock::PresentChunks() const noexcept {
  size_t present = 0;
  for (size_t chunk = 0; chunk < chunk_count_; ++chunk) {
    if (marks_[chunk].load(std::memory_order_acquire) != 0) ++present;
  }
  return present;
}

void LazilyCopiedBlock::FillChunks(size_t first, size_t last) const {
  assert(last < chunk_count_ && "the view's bounds test keeps reads inside the block");
  StreamMemoryBlockProvider* provider = provider_.load();
  // Detached: the provider let its stream go and could not read the rest.
  if (provider == nullptr) Throw::UnexpectedStreamEnd();
  provider->FillLazily(*this, first, last);
}

void LazilyCopiedBlock::ReadChunksNoLock(Stream& stream, size_t first, size_t last) const {
  // Only the guard's holder writes the memory, and only chunks without a
  // mark, which no reader reads: readers of present chunks run meanwhile.
  size_t chunk = first;
  while (chunk <= last) {
    if (marks_[chunk].load(std::memory_order_relaxed) != 0) {
      ++chunk;
      continue;
    }
    size_t end = chunk + 1;
    while (end <= last && marks_[end].load(std::memory_order_relaxed) == 0) ++end;
    const size_t begin_byte = chunk << chunk_shift_;
    const size_t end_byte = std::min(end << chunk_shift_, static_cast<size_t>(size_));
    const std::span<uint8_t> destination(data_.get() + begin_byte, end_byte - begin_byte);
    UnpoisonMemory(destination.data(), destination.size());
    try {
      stream.Seek(start_ + static_cast<int64_t>(begin_byte), SeekOrigin::kBegin);
      ReadExactly(stream, destination);
    } catch (...) {
      PoisonMemory(destination.data(), destination.size());
      throw;
    }
    NoteBlockCopied(stream);
    for (size_t present = chunk; present < end; ++present) marks_[present].store(1, std::memory_order_release);
    chunk = end;
  }
}

ProviderStream ExternalMemoryBlockProvider::GetStream() {
  return ProviderStream{HeldStream::Owned(std::make_unique<ReadOnlyUnmanagedMemoryStream>(memory_, size_)),
                        StreamConstraints{nullptr, 0, size_}};
}

std::unique_ptr<AbstractMemoryBlock> ExternalMemoryBlockProvider::GetMemoryBlockImpl(ImageRange range) {
  const MemoryBlock block = MemoryBlock(memory_, size_).GetMemoryBlockAt(range.start, range.size);
  return std::make_unique<ExternalMemoryBlock>(block.Pointer(), block.Length());
}

}  // namespace tarvel::detail

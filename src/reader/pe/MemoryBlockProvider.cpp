#include "reader/pe/MemoryBlockProvider.h"

#include <cassert>

#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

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
  // Memory the caller keeps is lent, not copied. The range lies inside it:
  // the image does, and GetMemoryBlock tested the range against the image.
  if (const MemoryBlock memory = stream.Backing().lendable_memory; memory.Pointer() != nullptr) {
    const MemoryBlock lent = memory.GetMemoryBlockAt(static_cast<int32_t>(absolute), size);
    return std::make_unique<ExternalMemoryBlock>(lent.Pointer(), lent.Length());
  }
  if (use_mapping_.load() && size > kMemoryMapThreshold) {
    if (auto block = TryCreateMemoryMappedFileBlock(stream, absolute, size)) return block;
    use_mapping_.store(false);
  }
  return ReadMemoryBlockNoLock(stream, StreamRange{.start = absolute, .size = size});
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
    stream = std::move(stream_);
    mapping = std::move(mapping_);
  }
  stream.Release();
  mapping.reset();
}

StreamMemoryBlockProvider::~StreamMemoryBlockProvider() {
  // No other thread may use a provider that is being destroyed: what
  // Dispose left is released without the guard, in Dispose's order.
  stream_.Release();
  mapping_.reset();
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

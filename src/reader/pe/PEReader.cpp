#include "reader/pe/PEReader.h"

#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

using detail::MemoryBlockProvider;
using detail::ProviderStream;

namespace {

constexpr int32_t kKnownOptions = 0xF;

// Releases the stream when construction ends, however it ends.
class ReleaseAtExit {
 public:
  explicit ReleaseAtExit(HeldStream& stream) : stream_(stream) {}
  ReleaseAtExit(const ReleaseAtExit&) = delete;
  ReleaseAtExit& operator=(const ReleaseAtExit&) = delete;
  ~ReleaseAtExit() { stream_.Release(); }

 private:
  HeldStream& stream_;
};

}  // namespace

PEReader::PEReader(std::unique_ptr<Stream> stream, PEStreamOptions options, int32_t size) {
  CheckPEStreamArgument(stream.get());
  if (HasFlag(options, PEStreamOptions::LeaveOpen)) {
    // Kept alive, never disposed, until the reader is destroyed.
    Stream* kept = stream.get();
    kept_stream_ = std::move(stream);
    Construct(HeldStream::Borrowed(kept, /*leave_open=*/true), options, size);
  } else {
    Construct(HeldStream::Owned(std::move(stream)), options, size);
  }
}

PEReader::PEReader(Stream* stream, PEStreamOptions options, int32_t size) {
  CheckPEStreamArgument(stream);
  Construct(HeldStream::Borrowed(stream, /*leave_open=*/true), options | PEStreamOptions::LeaveOpen, size);
}

void PEReader::Construct(HeldStream stream, PEStreamOptions options, int32_t size) {
  if ((static_cast<int32_t>(options) & ~kKnownOptions) != 0) Throw::ArgumentOutOfRange("options");

  is_loaded_image_ = HasFlag(options, PEStreamOptions::IsLoadedImage);
  const int64_t start = stream->Position();
  const int32_t actual_size = GetAndValidateSize(*stream.Get(), size, "peStream");

  const bool prefetch_metadata = HasFlag(options, PEStreamOptions::PrefetchMetadata);
  const bool prefetch_image = HasFlag(options, PEStreamOptions::PrefetchEntireImage);
  if (!prefetch_metadata && !prefetch_image) {
    // From here on the provider holds the stream.
    provider_ = &stream_provider_.emplace(std::move(stream), StreamRange{.start = start, .size = actual_size});
    return;
  }

  // The stream is done with when construction ends.
  const ReleaseAtExit release_stream(stream);
  if (prefetch_image) {
    image_block_ = ReadMemoryBlockNoLock(*stream.Get(), StreamRange{.start = start, .size = actual_size});
    provider_ = &memory_provider_.emplace(image_block_->Pointer(), actual_size);
    if (prefetch_metadata) InitializePEHeaders();
  } else {
    headers_.emplace(stream.Get(), actual_size, is_loaded_image_);
    // Only metadata that is there is read. An image without (a PE image
    // without a CLI header, an object file without .cormeta, whose start is
    // -1) gives a reader without metadata, as it does without the option:
    // HasMetadata is false and GetMetadataBlock fails with
    // InvalidOperationException "PE image does not have metadata.".
    if (headers_->MetadataSize() > 0) {
      metadata_block_ = ReadMemoryBlockNoLock(
          *stream.Get(),
          StreamRange{.start = start + headers_->MetadataStartOffset(), .size = headers_->MetadataSize()});
    }
  }
}

const PEHeaders& PEReader::GetPEHeaders() {
  const std::lock_guard publish(publish_lock_);
  if (!headers_.has_value()) InitializePEHeaders();
  return *headers_;
}

MemoryBlockProvider& PEReader::GetPEImage() {
  if (provider_ == nullptr) {
    if (headers_.has_value()) Throw::PEImageNotAvailable();
    Throw::PEReaderDisposed();
  }
  return *provider_;
}

void PEReader::InitializePEHeaders() {
  MemoryBlockProvider& provider = GetPEImage();
  ProviderStream lent = provider.GetStream();
  std::unique_lock<std::mutex> lock;
  if (lent.constraints.guard != nullptr) lock = std::unique_lock(*lent.constraints.guard);
  lent.stream->Seek(lent.constraints.image_start, SeekOrigin::kBegin);
  // Built in place; a failed build leaves none.
  headers_.emplace(lent.stream.Get(), lent.constraints.image_size, is_loaded_image_);
}

const AbstractMemoryBlock& PEReader::MetadataBlockLocked() {
  if (!headers_.has_value()) InitializePEHeaders();
  const PEHeaders& headers = *headers_;
  if (headers.MetadataSize() <= 0) Throw::PEImageHasNoMetadata();
  if (metadata_block_ == nullptr) {
    metadata_block_ = GetPEImage().GetMemoryBlock(headers.MetadataStartOffset(), headers.MetadataSize());
  }
  if (metadata_block_->LostPages()) Throw::UnexpectedStreamEnd();
  return *metadata_block_;
}

PEMemoryBlock PEReader::GetMetadataBlock() {
  // Made and stored under the lock, so only one block is ever made; the
  // headers are read under the same hold when there are none yet.
  const std::lock_guard publish(publish_lock_);
  const AbstractMemoryBlock& block = MetadataBlockLocked();
  // Whoever takes the pointer may read any byte of it.
  if (block.Fill() != nullptr) block.GetView().AsSpan();
  return PEMemoryBlock(&block);
}

MemoryBlock PEReader::GetMetadataContent() {
  const std::lock_guard publish(publish_lock_);
  return PEMemoryBlock(&MetadataBlockLocked()).Content();
}

void PEReader::Dispose() noexcept {
  headers_.reset();
  // The metadata block before the provider, which would otherwise read a
  // lazily copied block whole before letting its stream go.
  if (metadata_block_ != nullptr) metadata_block_->Dispose();
  metadata_block_.reset();
  if (provider_ != nullptr) provider_->Dispose();
  provider_ = nullptr;
  stream_provider_.reset();
  memory_provider_.reset();
  if (image_block_ != nullptr) image_block_->Dispose();
  image_block_.reset();
}

}  // namespace tarvel

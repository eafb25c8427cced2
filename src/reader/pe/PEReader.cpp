#include "reader/pe/PEReader.h"

#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

namespace tarvel {
namespace {

constexpr int32_t kKnownOptions = 0xF;

// Disposes a stream when construction ends, by success or failure.
class DisposeAtExit {
 public:
  explicit DisposeAtExit(Stream* stream) : stream_(stream) {}
  DisposeAtExit(const DisposeAtExit&) = delete;
  DisposeAtExit& operator=(const DisposeAtExit&) = delete;
  ~DisposeAtExit() {
    if (stream_ != nullptr) stream_->Dispose();
  }

 private:
  Stream* stream_;
};

}  // namespace

PEReader::PEReader(std::unique_ptr<Stream> stream, PEStreamOptions options, int32_t size)
    : PEReader(stream.get(), std::move(stream), options, size) {}

PEReader::PEReader(Stream* stream, PEStreamOptions options, int32_t size)
    : PEReader(stream, std::unique_ptr<Stream>(), options | PEStreamOptions::LeaveOpen, size) {}

PEReader::PEReader(Stream* stream, std::unique_ptr<Stream>&& owner, PEStreamOptions options, int32_t size) {
  CheckPEStreamArgument(stream);
  if ((static_cast<int32_t>(options) & ~kKnownOptions) != 0) Throw::ArgumentOutOfRange("options");

  is_loaded_image_ = HasFlag(options, PEStreamOptions::IsLoadedImage);
  const bool leave_open = HasFlag(options, PEStreamOptions::LeaveOpen);
  const int64_t start = stream->Position();
  const int32_t actual_size = GetAndValidateSize(*stream, size, "peStream");

  const bool prefetch_metadata = HasFlag(options, PEStreamOptions::PrefetchMetadata);
  const bool prefetch_image = HasFlag(options, PEStreamOptions::PrefetchEntireImage);
  if (!prefetch_metadata && !prefetch_image) {
    // From here on the provider owns the stream, unless LeaveOpen.
    if (leave_open) kept_stream_ = std::move(owner);
    provider_ = std::make_unique<StreamMemoryBlockProvider>(stream, std::move(owner), start, actual_size, leave_open);
    return;
  }

  // The stream is done with when construction ends. Declared after `owner`
  // so that the stream is disposed before the object is destroyed.
  const std::unique_ptr<Stream> construction_owner = leave_open ? nullptr : std::move(owner);
  if (leave_open) kept_stream_ = std::move(owner);
  const DisposeAtExit dispose_stream(leave_open ? nullptr : stream);
  if (prefetch_image) {
    image_block_ = ReadMemoryBlockNoLock(*stream, start, actual_size);
    provider_ = std::make_unique<ExternalMemoryBlockProvider>(image_block_->Pointer(), actual_size);
    if (prefetch_metadata) InitializePEHeaders();
  } else {
    headers_.emplace(stream, actual_size, is_loaded_image_);
    metadata_block_ = ReadMemoryBlockNoLock(*stream, start + headers_->MetadataStartOffset(), headers_->MetadataSize());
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
  headers_.emplace(lent.stream, lent.constraints.image_size, is_loaded_image_);
}

PEMemoryBlock PEReader::GetMetadataBlock() {
  const PEHeaders& headers = GetPEHeaders();
  if (headers.MetadataSize() <= 0) Throw::PEImageHasNoMetadata();
  // Made and stored under the lock, so only one block is ever made.
  const std::lock_guard publish(publish_lock_);
  if (metadata_block_ == nullptr) {
    metadata_block_ = GetPEImage().GetMemoryBlock(headers.MetadataStartOffset(), headers.MetadataSize());
  }
  return PEMemoryBlock(metadata_block_.get());
}

void PEReader::Dispose() noexcept {
  headers_.reset();
  if (provider_ != nullptr) provider_->Dispose();
  provider_.reset();
  if (image_block_ != nullptr) image_block_->Dispose();
  image_block_.reset();
  if (metadata_block_ != nullptr) metadata_block_->Dispose();
  metadata_block_.reset();
}

}  // namespace tarvel

#pragma once

// Reads a PE image from a stream: the headers on first use, the metadata as
// one block (mapped from a file when large, copied otherwise).

#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "reader/pe/AbstractMemoryBlock.h"
#include "reader/pe/MemoryBlockProvider.h"
#include "reader/pe/PEHeaders.h"
#include "reader/pe/Stream.h"
#include "reader/pe/Throw.h"

namespace tarvel {

// How a PEReader treats its stream: flags, combined with |.
enum class PEStreamOptions : int32_t {
  None = 0,
  LeaveOpen = 1,
  PrefetchMetadata = 2,
  PrefetchEntireImage = 4,
  IsLoadedImage = 8,
};

// Both sets of flags.
constexpr PEStreamOptions operator|(PEStreamOptions a, PEStreamOptions b) {
  return static_cast<PEStreamOptions>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
// Whether `options` has `flag`.
constexpr bool HasFlag(PEStreamOptions options, PEStreamOptions flag) {
  return (static_cast<int32_t>(options) & static_cast<int32_t>(flag)) != 0;
}

// A view of a block that the PEReader owns; valid until the reader is disposed.
class PEMemoryBlock {
 public:
  PEMemoryBlock() = default;
  // The bytes of `block` from `offset` on.
  explicit PEMemoryBlock(const AbstractMemoryBlock* block, int32_t offset = 0) : block_(block), offset_(offset) {}

  // The first byte, or nullptr for an empty block.
  const uint8_t* Pointer() const noexcept {
    const uint8_t* pointer = block_ != nullptr ? block_->Pointer() : nullptr;
    return pointer != nullptr ? pointer + offset_ : nullptr;
  }
  // The length in bytes.
  int32_t Length() const noexcept { return block_ != nullptr ? block_->Size() - offset_ : 0; }
  // IOException "Unexpected stream end." once the block lost pages (a
  // checkpoint: reads made through an earlier content fail here).
  MemoryBlock Content() const {
    if (block_ == nullptr) return MemoryBlock();
    if (block_->LostPages()) detail::Throw::UnexpectedStreamEnd();
    // offset_ is 0 for every block the reader hands out, so nothing here
    // can fail.
    assert(offset_ >= 0 && offset_ <= block_->Size() && "the offset lies in the block");
    return MemoryBlock(block_->Pointer() + offset_, Length(), block_->Fill());
  }

 private:
  const AbstractMemoryBlock* block_ = nullptr;
  int32_t offset_ = 0;
};

// Reads a PE/COFF image from a stream: its headers, and the CLI metadata
// block that MetadataReader reads.
class PEReader {
 public:
  // The image starts at the stream's position and has `size` bytes (0: to
  // the end of the stream). The reader owns the stream; with LeaveOpen it
  // never disposes it, only destroys the object when the reader is destroyed.
  // ArgumentNullException / ArgumentException for "peStream",
  // ArgumentOutOfRangeException for "options" or "size"; with a prefetch
  // option also the failures of reading the headers and blocks.
  explicit PEReader(std::unique_ptr<Stream> stream, PEStreamOptions options = PEStreamOptions::None, int32_t size = 0);
  // As above over a stream the caller keeps: never disposed or destroyed
  // here (LeaveOpen is implied). It must live until the reader is disposed
  // or, with a prefetch option, until this constructor returns.
  explicit PEReader(Stream* stream, PEStreamOptions options = PEStreamOptions::None, int32_t size = 0);

  PEReader(const PEReader&) = delete;
  PEReader& operator=(const PEReader&) = delete;
  ~PEReader() { Dispose(); }

  // Built on first use; a failed build leaves none, so asking again repeats
  // the reading and its failure. The headers live in the reader until
  // Dispose, which destroys them: a reference taken before Dispose must not
  // be used after it (copy what outlives the reader). After Dispose this
  // raises ObjectDisposedException (PEReaderDisposed), as HasMetadata does.
  const PEHeaders& GetPEHeaders();

  // Whether the image has metadata (builds the headers first).
  bool HasMetadata() { return GetPEHeaders().MetadataSize() > 0; }

  // The metadata block, made on first use, every byte of it read.
  // InvalidOperationException "PE image does not have metadata." when there
  // is none; IOException "Unexpected stream end." when the stream ends
  // before the block does, and once the block is mapped and lost pages (a
  // file cut short: see platform/FileMapping.h), at every call.
  PEMemoryBlock GetMetadataBlock();

  // The metadata block's view (PEMemoryBlock::Content), without reading a
  // block that is copied lazily (a large one of a file) whole: each read
  // through the view reads what it reaches first, and may fail with
  // IOException "Unexpected stream end." when the file ends before it (cut
  // meanwhile). The metadata readers read through it; the same failures as
  // GetMetadataBlock otherwise, and valid as long as its block.
  MemoryBlock GetMetadataContent();

  // Releases the provider (and with it the stream, unless LeaveOpen, and the
  // file mapping), the image block and the metadata block. Views handed out
  // are dead afterwards. A second call does nothing.
  void Dispose() noexcept;

 private:
  // The construction after the stream argument's check.
  void Construct(HeldStream stream, PEStreamOptions options, int32_t size);
  // Reads the headers into headers_ holding the provider's guard. The caller
  // holds publish_lock_ (or is the constructor), so they are read and stored
  // once. Lock order: publish_lock_, then the guard; never the other way.
  void InitializePEHeaders();
  // The provider; PEImageNotAvailable for a PrefetchMetadata reader,
  // PEReaderDisposed after Dispose.
  detail::MemoryBlockProvider& GetPEImage();
  // The metadata block, made when there is none yet, not read whole; the
  // caller holds publish_lock_.
  const AbstractMemoryBlock& MetadataBlockLocked();

  std::mutex publish_lock_;              // headers and metadata block are stored once
  std::unique_ptr<Stream> kept_stream_;  // an owned stream with LeaveOpen
  // The provider, held in place so that a reader allocates none: one of
  // the two below, or none (no image, or disposed).
  detail::MemoryBlockProvider* provider_ = nullptr;
  std::optional<detail::StreamMemoryBlockProvider> stream_provider_;
  std::optional<detail::ExternalMemoryBlockProvider> memory_provider_;
  std::optional<PEHeaders> headers_;  // kept in place: no allocation of its own
  std::unique_ptr<AbstractMemoryBlock> image_block_;
  std::unique_ptr<AbstractMemoryBlock> metadata_block_;
  bool is_loaded_image_ = false;
};

}  // namespace tarvel

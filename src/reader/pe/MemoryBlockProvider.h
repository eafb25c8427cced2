#pragma once

// Sources of owning blocks over one image: a stream (copying small ranges,
// mapping large ranges of a file) or memory that holds the whole image.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/FileMapping.h"
#include "reader/pe/AbstractMemoryBlock.h"
#include "reader/pe/Stream.h"

// The providers are the PEReader's own workings.
namespace tarvel::detail {

// What a provider's stream may be used for.
struct StreamConstraints {
  std::mutex* guard = nullptr;  // held by whoever uses the stream; none for memory
  int64_t image_start = 0;      // stream position of the image's first byte
  int32_t image_size = 0;
};

// A range of the image: `size` bytes from image offset `start`, both tested
// against the image before a provider sees them.
struct ImageRange {
  int32_t start = 0;
  int32_t size = 0;
};

// The stream a provider lends out: owned by the caller when the provider
// made it for this call alone, else borrowed from the provider and left open.
struct ProviderStream {
  HeldStream stream;
  StreamConstraints constraints;
};

class MemoryBlockProvider {
 public:
  MemoryBlockProvider() = default;
  MemoryBlockProvider(const MemoryBlockProvider&) = delete;
  MemoryBlockProvider& operator=(const MemoryBlockProvider&) = delete;
  virtual ~MemoryBlockProvider() = default;

  // The image size.
  virtual int32_t Size() const noexcept = 0;

  // A block holding [start, start + size) of the image, owned by the caller;
  // one lent out of a memory stream's bytes is valid while they are (see
  // StreamBacking::lendable_memory).
  // ImageTooSmallOrContainsInvalidOffsetOrCount when the range (both values
  // taken as unsigned 32-bit, added in 64 bits) runs past the image.
  std::unique_ptr<AbstractMemoryBlock> GetMemoryBlock(int32_t start, int32_t size);

  virtual ProviderStream GetStream() = 0;

  // Releases what the provider owns once; blocks handed out stay valid.
  virtual void Dispose() noexcept = 0;

 protected:
  // A block holding `range`, which lies inside the image.
  virtual std::unique_ptr<AbstractMemoryBlock> GetMemoryBlockImpl(ImageRange range) = 0;
};

class StreamMemoryBlockProvider final : public MemoryBlockProvider {
 public:
  // Ranges above this many bytes of a file are mapped; up to it they are
  // copied. The reader touches a few pages of a metadata block, but a mapping
  // costs an mmap, a fault per touched 64 KiB and an munmap with its TLB
  // flush, which outweighs copying up to about 1 MiB (measured with
  // bench/run.sh on both trees; copying 1.7 MB is slower again). Chosen
  // among 256 KiB, 512 KiB and 1 MiB on three trees: the heavy tree (links,
  // so a copied block's source stays in the CPU's cache) is 7-8 % slower
  // below 1 MiB, the small tree even; the Mono class libraries (distinct
  // files) are about 11 % faster at 256 KiB. No one value is best on all.
  static constexpr int32_t kMemoryMapThreshold = 1048576;

  // Does no input or output. The image is the range `image` of the stream,
  // which must read and seek; the provider's Dispose releases it (disposes it
  // unless left open, destroys it when owned).
  StreamMemoryBlockProvider(HeldStream stream, StreamRange image);
  ~StreamMemoryBlockProvider() override;

  int32_t Size() const noexcept override { return image_size_; }
  ProviderStream GetStream() override;
  void Dispose() noexcept override;

  // Whether later blocks may still be mapped.
  bool UsesMapping() const noexcept { return use_mapping_.load(); }

 protected:
  std::unique_ptr<AbstractMemoryBlock> GetMemoryBlockImpl(ImageRange range) override;

 private:
  // A mapped view of the range, or none when the platform yields none. The
  // caller holds the guard; `stream` is the guarded stream.
  std::unique_ptr<AbstractMemoryBlock> TryCreateMemoryMappedFileBlock(Stream& stream, int64_t absolute, int32_t size);

  // The stream the guarded lock's holder uses.
  Stream& LockedStream() const;

  std::mutex guard_;
  HeldStream stream_;                               // guarded; released once by Dispose
  std::unique_ptr<platform::FileMapping> mapping_;  // guarded; made with the first mapped block
  const int64_t image_start_;
  const int32_t image_size_;
  std::atomic<bool> use_mapping_;
};

// Blocks over memory that holds the whole image and outlives the provider.
class ExternalMemoryBlockProvider final : public MemoryBlockProvider {
 public:
  ExternalMemoryBlockProvider(const uint8_t* memory, int32_t size) : memory_(memory), size_(size) {}

  int32_t Size() const noexcept override { return size_; }
  // A new memory stream over the whole image.
  ProviderStream GetStream() override;
  void Dispose() noexcept override {
    memory_ = nullptr;
    size_ = 0;
  }

 protected:
  std::unique_ptr<AbstractMemoryBlock> GetMemoryBlockImpl(ImageRange range) override;

 private:
  const uint8_t* memory_;
  int32_t size_;
};

}  // namespace tarvel::detail

#pragma once

// Sources of owning blocks over one image: a stream (copying small ranges,
// copying ranges of a file a chunk at a time as they are read, mapping
// large ranges of a file) or memory that holds the whole image.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/FileMapping.h"
#include "reader/pe/AbstractMemoryBlock.h"
#include "reader/pe/Stream.h"

// The providers are the PEReader's own workings.
namespace tarvel::detail {

class LazilyCopiedBlock;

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

  // Releases what the provider owns once; blocks handed out stay valid (a
  // lazily copied block is first read whole: see StreamMemoryBlockProvider).
  virtual void Dispose() noexcept = 0;

 protected:
  // A block holding `range`, which lies inside the image.
  virtual std::unique_ptr<AbstractMemoryBlock> GetMemoryBlockImpl(ImageRange range) = 0;
};

class StreamMemoryBlockProvider final : public MemoryBlockProvider {
 public:
  // Ranges above this many bytes of a file whose first read found its bytes
  // in memory (platform::File::FirstReadFoundInMemory) are mapped; up to it
  // they are copied, whole up to kLazyCopyThreshold and lazily above it.
  // Copied lazily, a block costs the chunks the reader reaches; mapped, it
  // costs an mmap, a fault per touched 64 KiB and an munmap with its TLB
  // flush. Measured warm against mapping above 1 MiB (the threshold when
  // blocks were copied whole): the heavy tree 145 against 176 ms, the Mono
  // class libraries 26.9 against 27.3 ms, the small tree 60.6 against 60.8
  // ms. A lazily copied block still allocates its whole size (address space
  // and, on Windows, commit charge) where a mapping of the file needs none,
  // so blocks larger than any real assembly's metadata are mapped.
  static constexpr int32_t kLazyMemoryMapThreshold = 67108864;

  // Ranges above this many bytes of any other file are mapped, and copied
  // whole up to it. Each lazily read chunk is a read of its own: where a
  // read is a round trip (FUSE, a network share: slowfs with 1 ms a read
  // took 1.37 s for 200 Mono class libraries copied lazily against 0.88 s
  // copied whole) or a device read not yet made, one read of the block
  // costs less. Chosen among 256 KiB, 512 KiB and 1 MiB when every block
  // was copied whole: the heavy tree (links, so a copied block's source
  // stays in the CPU's cache) was 7-8 % slower below 1 MiB.
  static constexpr int32_t kMemoryMapThreshold = 1048576;

  // Ranges of a file above this many bytes that are not mapped are copied
  // lazily: the block's memory is allocated but not filled (a large
  // allocation is fresh anonymous memory, whose untouched pages cost
  // nothing), and each chunk of kLazyChunkSize bytes, aligned to the
  // block's start, is read with one positioned read the first time a read
  // of the block reaches it (LazilyCopiedBlock). The reader touches only a
  // few pages of a large metadata block (System.Windows.Forms.dll: 25 of
  // 183), and reading the rest cost the kernel's page copy. Measured warm
  // against copying whole up to 1 MiB and 256 KiB: the Mono class libraries
  // 25.0 against 28.1 and 26.2 ms, the heavy tree 175 against 195 and 208
  // ms, the small tree 60.8 against 62.3 and 66.4 ms; chunks of 4 to 64 KiB
  // and thresholds of 16 to 128 KiB were tried, 8 KiB from 64 KiB was best
  // or tied on all three.
  static constexpr int32_t kLazyCopyThreshold = 65536;
  static constexpr int32_t kLazyChunkSize = 8192;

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
  friend class LazilyCopiedBlock;

  // Reads the chunks first..last of `block` that it lacks, holding the
  // guard. IOException "Unexpected stream end." when the stream ends first.
  void FillLazily(const LazilyCopiedBlock& block, size_t first, size_t last);
  // Drops `block` from the list of lazily copied blocks, holding the guard.
  void Forget(LazilyCopiedBlock& block) noexcept;
  // Reads what each listed block lacks and empties the list; the caller
  // holds the guard and the stream is still there.
  void CompleteLazyBlocksNoLock() noexcept;

  // A mapped view of the range, or none when the platform yields none. The
  // caller holds the guard; `stream` is the guarded stream.
  std::unique_ptr<AbstractMemoryBlock> TryCreateMemoryMappedFileBlock(Stream& stream, int64_t absolute, int32_t size);

  // The stream the guarded lock's holder uses.
  Stream& LockedStream() const;

  std::mutex guard_;
  HeldStream stream_;                               // guarded; released once by Dispose
  std::unique_ptr<platform::FileMapping> mapping_;  // guarded; made with the first mapped block
  LazilyCopiedBlock* lazy_blocks_ = nullptr;        // guarded; the live ones, linked through the blocks
  const int64_t image_start_;
  const int32_t image_size_;
  std::atomic<bool> use_mapping_;
};

// A block of a file copied a chunk at a time (see
// StreamMemoryBlockProvider::kLazyCopyThreshold): its memory is allocated
// uninitialised, and its view's reads make the chunks they reach present
// first (BlockFill), through the provider's guard and stream, so that
// threads may read one block at once. A chunk that comes up short (a file
// cut meanwhile) fails that read with IOException "Unexpected stream end."
// and stays missing; the file's read end is noted as a copy's is, so the
// stream still tells the change afterwards (Stream::SourceChanged). The
// provider reads what a live block lacks before it lets the stream go, so
// a block outlives its provider as a copied one does; when that read fails,
// the missing chunks fail every later read the same way.
class LazilyCopiedBlock final : public AbstractMemoryBlock, public BlockFill {
 public:
  // Over `size` bytes at stream position `start` of the provider's stream,
  // in chunks of 1 << `chunk_shift` bytes; nothing is read yet. Raises
  // std::bad_alloc when the memory cannot be had.
  LazilyCopiedBlock(StreamMemoryBlockProvider& provider, StreamRange range, unsigned chunk_shift);
  ~LazilyCopiedBlock() override;

  const uint8_t* Pointer() const noexcept override;
  int32_t Size() const noexcept override;
  // The memory is taken out under the lock, so a second call frees nothing;
  // the provider forgets the block.
  void Dispose() noexcept override;
  const BlockFill* Fill() const noexcept override;

  // How many chunks are present.
  size_t PresentChunks() const noexcept;
  // The number of chunks.
  size_t ChunkCount() const noexcept { return chunk_count_; }

 protected:
  void FillChunks(size_t first, size_t last) const override;

 private:
  friend class StreamMemoryBlockProvider;

  LazilyCopiedBlock(StreamMemoryBlockProvider& provider, StreamRange range, unsigned chunk_shift,
                    std::unique_ptr<uint8_t[]> data, std::unique_ptr<std::atomic<uint8_t>[]> marks);
  // Reads the missing chunks among first..last from `stream`, runs of them
  // with one read each. The caller holds the provider's guard.
  void ReadChunksNoLock(Stream& stream, size_t first, size_t last) const;
  // Forgets the provider once it has let its stream go.
  void Detach() noexcept;

  mutable std::mutex mutex_;
  std::unique_ptr<uint8_t[]> data_;  // freed by Dispose or the destructor
  std::unique_ptr<std::atomic<uint8_t>[]> marks_;
  const int64_t start_;  // stream position of the first byte
  const int32_t size_;
  const unsigned chunk_shift_;
  const size_t chunk_count_;
  // The provider while it holds the stream; set to none under its guard.
  std::atomic<StreamMemoryBlockProvider*> provider_;
  // The provider's list of live lazily copied blocks, under its guard.
  LazilyCopiedBlock* previous_ = nullptr;
  LazilyCopiedBlock* next_ = nullptr;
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

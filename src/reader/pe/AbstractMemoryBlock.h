#pragma once

// The owning block of image bytes that a PEMemoryBlock views. Its kinds,
// in tarvel::detail: copied into memory of their own, mapped from the file,
// or lent by a provider that holds the whole image; a block copied from the
// file a chunk at a time as it is read is the provider's
// (MemoryBlockProvider.h).

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/FileMapping.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

// Bytes of an image that the block owns or borrows, released by Dispose.
// Not copied: a block stays where it was made.
class AbstractMemoryBlock {
 public:
  // A block of no kind yet; the kinds fill it in.
  AbstractMemoryBlock() = default;
  // Not copied.
  AbstractMemoryBlock(const AbstractMemoryBlock&) = delete;
  // Not assigned.
  AbstractMemoryBlock& operator=(const AbstractMemoryBlock&) = delete;
  // Releases the memory unless Dispose has.
  virtual ~AbstractMemoryBlock() = default;

  // The first byte; null once disposed.
  virtual const uint8_t* Pointer() const noexcept = 0;
  // The length in bytes; 0 once disposed.
  virtual int32_t Size() const noexcept = 0;
  // Releases the memory once; later calls do nothing.
  virtual void Dispose() noexcept = 0;

  // The bounds-tested view; valid until the block is disposed. Its reads
  // make the bytes they read present first (see Fill).
  MemoryBlock GetView() const noexcept { return MemoryBlock(Pointer(), Size(), Fill()); }

  // What makes the block's bytes present as they are read, for a block
  // copied from its file a chunk at a time; none when every byte is there
  // (every other kind), and once disposed.
  virtual const detail::BlockFill* Fill() const noexcept { return nullptr; }

  // Whether a page of the block lost its backing and read as zeros (a
  // mapped block whose file was cut short; see platform/FileMapping.h).
  // False for memory, and once disposed.
  virtual bool LostPages() const noexcept { return false; }
};

namespace detail {

// Memory allocated for the block and filled by its maker.
class NativeHeapMemoryBlock final : public AbstractMemoryBlock {
 public:
  // Raises std::bad_alloc when the memory cannot be had.
  explicit NativeHeapMemoryBlock(int32_t size);
  ~NativeHeapMemoryBlock() override = default;

  const uint8_t* Pointer() const noexcept override;
  int32_t Size() const noexcept override;
  // The memory is taken out under the lock, so a second call frees nothing.
  void Dispose() noexcept override;

  // For filling the block before it is handed out. No other thread sees the
  // block yet, so unlike Pointer this takes no lock.
  uint8_t* MutablePointer() const noexcept;

 private:
  mutable std::mutex mutex_;
  // Freed by Dispose or, when never disposed, by the destructor.
  std::unique_ptr<uint8_t[]> data_;
  int32_t size_;
};

// A read-only view of the mapped file.
class MemoryMappedFileBlock final : public AbstractMemoryBlock {
 public:
  MemoryMappedFileBlock(std::unique_ptr<platform::MappedView> view, int32_t size);
  ~MemoryMappedFileBlock() override = default;

  const uint8_t* Pointer() const noexcept override;
  int32_t Size() const noexcept override;
  // The view is taken out under the lock, so it is unmapped once.
  void Dispose() noexcept override;
  bool LostPages() const noexcept override;

 private:
  mutable std::mutex mutex_;
  // Unmapped by Dispose or, when never disposed, by the destructor.
  std::unique_ptr<platform::MappedView> view_;
  int32_t size_;
  platform::LostPageMark lost_pages_;  // the view's, while it lives
};

// Memory that belongs to the provider; disposing only forgets it.
class ExternalMemoryBlock final : public AbstractMemoryBlock {
 public:
  ExternalMemoryBlock(const uint8_t* pointer, int32_t size) : pointer_(pointer), size_(size) {}

  const uint8_t* Pointer() const noexcept override { return pointer_; }
  int32_t Size() const noexcept override { return size_; }
  void Dispose() noexcept override {
    pointer_ = nullptr;
    size_ = 0;
  }

 private:
  const uint8_t* pointer_;
  int32_t size_;
};

}  // namespace detail
}  // namespace tarvel

/*
 * Holds image bytes in heap memory or in a mapped view until Dispose or the destructor releases
 * them. Pointer, Size and Dispose each take the block's mutex, and an emptied owner pointer is the
 * sole mark of disposal. The lock covers one call: an address already handed out dangles once
 * Dispose runs.
 */
#include "reader/pe/AbstractMemoryBlock.h"

#include <cassert>
#include <utility>

namespace tarvel {

namespace {

// The size of a block to allocate: tested before the allocation, which a
// negative size would make huge.
size_t AllocationSize(int32_t size) {
  assert(size >= 0 && "block sizes are validated before allocation");
  return static_cast<size_t>(size);
}

}  // namespace

namespace detail {

// The bytes start uninitialised; the maker fills them through MutablePointer.
NativeHeapMemoryBlock::NativeHeapMemoryBlock(int32_t size) : data_(new uint8_t[AllocationSize(size)]), size_(size) {}

const uint8_t* NativeHeapMemoryBlock::Pointer() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return data_.get();
}

int32_t NativeHeapMemoryBlock::Size() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return data_ != nullptr ? size_ : 0;
}

uint8_t* NativeHeapMemoryBlock::MutablePointer() const noexcept { return data_.get(); }

void NativeHeapMemoryBlock::Dispose() noexcept {
  // Declared before the lock, so destroyed after it: the memory is freed once the mutex is open
  // again.
  std::unique_ptr<uint8_t[]> released;
  const std::lock_guard<std::mutex> lock(mutex_);
  released = std::move(data_);
}

MemoryMappedFileBlock::MemoryMappedFileBlock(std::unique_ptr<platform::MappedView> view, int32_t size)
    : view_(std::move(view)), size_(size) {
  assert(view_ != nullptr && "a mapped block is made over a view");
  lost_pages_ = platform::LostPageMark::Of(view_->Data(), static_cast<size_t>(size_));
}

bool MemoryMappedFileBlock::LostPages() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The view is tested first, as the mark speaks for its pages only while it lives.
  return view_ != nullptr && lost_pages_.IsSet();
}

const uint8_t* MemoryMappedFileBlock::Pointer() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return view_ != nullptr ? view_->Data() : nullptr;
}

int32_t MemoryMappedFileBlock::Size() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return view_ != nullptr ? size_ : 0;
}

void MemoryMappedFileBlock::Dispose() noexcept {
  std::unique_ptr<platform::MappedView> released;
  const std::lock_guard<std::mutex> lock(mutex_);
  released = std::move(view_);
}

}  // namespace detail
}  // namespace tarvel

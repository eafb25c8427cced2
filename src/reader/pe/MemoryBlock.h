#pragma once

// A non-owning, bounds-tested view of image bytes. Every read first tests its
// range: offset and byte count are taken as unsigned 32-bit values and added
// in 64 bits, so a negative offset always fails with "Read out of bounds."
// and no read touches memory outside the view. A view of a block that is
// filled as it is read (detail::BlockFill) then has the range made present
// before any byte of it is read. All integers little-endian.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "reader/pe/Throw.h"

namespace tarvel {

// The little-endian integer at `p`, whose bytes the caller has
// bounds-tested.
inline uint16_t LoadLittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(uint16_t{p[0]} | uint16_t{p[1]} << 8);
}
// See LoadLittleEndian16.
inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// See LoadLittleEndian16.
inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  return uint64_t{LoadLittleEndian32(p)} | uint64_t{LoadLittleEndian32(p + 4)} << 32;
}

// The range test of every bounded read: whether `count` bytes from `start`
// run past `end`. The count is taken as unsigned 32-bit and the sum made in
// 64 bits, so a negative count, or a negative start, never passes.
constexpr bool RangeExceeds(int64_t start, int32_t count, int64_t end) {
  return static_cast<uint64_t>(start) + static_cast<uint32_t>(count) > static_cast<uint64_t>(end);
}
// The same for an offset into a block or an image, taken as unsigned 32-bit.
constexpr bool OffsetRangeExceeds(int32_t offset, int32_t count, int64_t length) {
  return RangeExceeds(int64_t{static_cast<uint32_t>(offset)}, count, length);
}

namespace detail {

// The bytes of a block that is read from its source in chunks, each the
// first time a view's read reaches it: memory that holds a chunk's bytes
// once its mark is set. Marks are set, never cleared, after the chunk's
// bytes are in place (release), and tested before they are read (acquire),
// so threads may read one block at once.
class BlockFill {
 public:
  BlockFill(const BlockFill&) = delete;
  BlockFill& operator=(const BlockFill&) = delete;

  // Makes the `count` bytes at `bytes`, which lie in the block, present.
  // Raises what reading the source raises (IOException "Unexpected stream
  // end." for a source that ends first); the bytes are then not present.
  void Require(const uint8_t* bytes, size_t count) const {
    if (count == 0) return;
    const auto offset = static_cast<size_t>(bytes - base_);
    const size_t first = offset >> chunk_shift_;
    const size_t last = (offset + count - 1) >> chunk_shift_;
    // Most reads lie in one chunk that is present: one test, inline.
    if (first == last && marks_[first].load(std::memory_order_acquire) != 0) return;
    RequireChunks(first, last);
  }

  // Makes the byte at `bytes` present, and gives the count of bytes from it
  // to the end of its chunk, at most `limit` (at least 1): bytes a scan may
  // read at once.
  size_t RequireRun(const uint8_t* bytes, size_t limit) const {
    Require(bytes, 1);
    const auto offset = static_cast<size_t>(bytes - base_);
    const size_t chunk_end = ((offset >> chunk_shift_) + 1) << chunk_shift_;
    return chunk_end - offset < limit ? chunk_end - offset : limit;
  }

 protected:
  // Over `base`, chunks of 1 << `chunk_shift` bytes, a mark for each.
  BlockFill(const uint8_t* base, unsigned chunk_shift, std::atomic<uint8_t>* marks) noexcept
      : base_(base), marks_(marks), chunk_shift_(chunk_shift) {}
  ~BlockFill() = default;

  // Reads the chunks first..last (0-based) that are not present yet and sets
  // their marks.
  virtual void FillChunks(size_t first, size_t last) const = 0;

 private:
  // Require for chunks first..last: fills them all when one is missing.
  // Out of line, so that the reads that call Require stay small.
  [[gnu::noinline]] void RequireChunks(size_t first, size_t last) const {
    for (size_t chunk = first; chunk <= last; ++chunk) {
      if (marks_[chunk].load(std::memory_order_acquire) == 0) {
        FillChunks(first, last);
        return;
      }
    }
  }

  const uint8_t* base_;
  std::atomic<uint8_t>* marks_;
  unsigned chunk_shift_;
};

}  // namespace detail

// A view of image bytes (see the top of this header): what the readers read
// through. It borrows the bytes; their owner must outlive it.
class MemoryBlock {
 public:
  // The empty block: length 0 at no address.
  MemoryBlock() = default;
  // The caller vouches that `length` bytes are readable at `pointer`.
  MemoryBlock(const uint8_t* pointer, int32_t length) : pointer_(pointer), length_(length) {
    assert(length >= 0 && "a block's length is never negative");
  }
  // The caller vouches that `length` bytes at `pointer` lie in the block
  // that `fill` makes present (none: all present).
  MemoryBlock(const uint8_t* pointer, int32_t length, const detail::BlockFill* fill)
      : pointer_(pointer), length_(length), fill_(fill) {
    assert(length >= 0 && "a block's length is never negative");
  }

  // The first byte, or null for the empty block. Its bytes may not be
  // present yet: read them through the view's reads, never through this.
  const uint8_t* Pointer() const noexcept { return pointer_; }
  // The number of bytes in the view.
  int32_t Length() const noexcept { return length_; }
  // What makes the view's bytes present, or none when all are.
  const detail::BlockFill* Fill() const noexcept { return fill_; }

  // Raises OutOfBounds unless [offset, offset + byte_count) lies in the view.
  void CheckBounds(int32_t offset, int32_t byte_count) const;

  // The bytes [offset, offset + count) as a span, after the bounds test.
  std::span<const uint8_t> GetSpan(int32_t offset, int32_t count) const;
  // The whole view as a span, every byte present.
  std::span<const uint8_t> AsSpan() const {
    Require(pointer_, static_cast<size_t>(length_));
    return {pointer_, static_cast<size_t>(length_)};
  }
  // The bytes from `offset` on that are present at once: the rest of the
  // view, or of a view that is filled as it is read, at least the byte at
  // `offset` and at most the rest of its chunk. Empty at the end; raises
  // OutOfBounds past it. For scans of a length not known before.
  std::span<const uint8_t> GetRun(int32_t offset) const;

  // The bytes [offset, offset + length) as a block, after the bounds test.
  MemoryBlock GetMemoryBlockAt(int32_t offset, int32_t length) const;

  // The integer at `offset`, after the bounds test (OutOfBounds).
  uint8_t PeekByte(int32_t offset) const;
  // See PeekByte.
  uint16_t PeekUInt16(int32_t offset) const;
  // See PeekByte.
  uint32_t PeekUInt32(int32_t offset) const;
  // See PeekByte.
  uint64_t PeekUInt64(int32_t offset) const;

 private:
  // Makes bytes of the view present (nothing when all are).
  void Require(const uint8_t* bytes, size_t count) const {
    if (fill_ != nullptr) fill_->Require(bytes, count);
  }

  const uint8_t* pointer_ = nullptr;
  int32_t length_ = 0;
  const detail::BlockFill* fill_ = nullptr;
};

// The fixed-size reads are inline: the table and heap readers make them for
// every column they look at.
inline void MemoryBlock::CheckBounds(int32_t offset, int32_t byte_count) const {
  if (OffsetRangeExceeds(offset, byte_count, length_)) detail::Throw::OutOfBounds();
}

// Forced inline: left to itself the compiler keeps it out of line, and each
// cell and heap read then pays a call.
[[gnu::always_inline]] inline std::span<const uint8_t> MemoryBlock::GetSpan(int32_t offset, int32_t count) const {
  CheckBounds(offset, count);
  Require(pointer_ + offset, static_cast<size_t>(count));
  return {pointer_ + offset, static_cast<size_t>(count)};
}

inline std::span<const uint8_t> MemoryBlock::GetRun(int32_t offset) const {
  CheckBounds(offset, 0);
  const auto rest = static_cast<size_t>(length_ - offset);
  if (fill_ == nullptr || rest == 0) return {pointer_ + offset, rest};
  return {pointer_ + offset, fill_->RequireRun(pointer_ + offset, rest)};
}

inline MemoryBlock MemoryBlock::GetMemoryBlockAt(int32_t offset, int32_t length) const {
  CheckBounds(offset, length);
  return MemoryBlock(pointer_ + offset, length, fill_);
}

inline uint8_t MemoryBlock::PeekByte(int32_t offset) const {
  CheckBounds(offset, 1);
  Require(pointer_ + offset, 1);
  return pointer_[offset];
}

inline uint16_t MemoryBlock::PeekUInt16(int32_t offset) const {
  CheckBounds(offset, 2);
  Require(pointer_ + offset, 2);
  return LoadLittleEndian16(pointer_ + offset);
}

inline uint32_t MemoryBlock::PeekUInt32(int32_t offset) const {
  CheckBounds(offset, 4);
  Require(pointer_ + offset, 4);
  return LoadLittleEndian32(pointer_ + offset);
}

inline uint64_t MemoryBlock::PeekUInt64(int32_t offset) const {
  CheckBounds(offset, 8);
  Require(pointer_ + offset, 8);
  return LoadLittleEndian64(pointer_ + offset);
}

}  // namespace tarvel

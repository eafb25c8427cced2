#pragma once

// A non-owning, bounds-tested view of image bytes. Every read first tests its
// range: offset and byte count are taken as unsigned 32-bit values and added
// in 64 bits, so a negative offset always fails with "Read out of bounds."
// and no read touches memory outside the view. All integers little-endian.

#include <cassert>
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

  // The first byte, or null for the empty block.
  const uint8_t* Pointer() const noexcept { return pointer_; }
  // The number of bytes in the view.
  int32_t Length() const noexcept { return length_; }

  // Raises OutOfBounds unless [offset, offset + byte_count) lies in the view.
  void CheckBounds(int32_t offset, int32_t byte_count) const;

  // The bytes [offset, offset + count) as a span, after the bounds test.
  std::span<const uint8_t> GetSpan(int32_t offset, int32_t count) const;
  // The whole view as a span.
  std::span<const uint8_t> AsSpan() const noexcept { return {pointer_, static_cast<size_t>(length_)}; }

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
  const uint8_t* pointer_ = nullptr;
  int32_t length_ = 0;
};

// The fixed-size reads are inline: the table and heap readers make them for
// every column they look at.
inline void MemoryBlock::CheckBounds(int32_t offset, int32_t byte_count) const {
  if (OffsetRangeExceeds(offset, byte_count, length_)) detail::Throw::OutOfBounds();
}

inline std::span<const uint8_t> MemoryBlock::GetSpan(int32_t offset, int32_t count) const {
  CheckBounds(offset, count);
  return {pointer_ + offset, static_cast<size_t>(count)};
}

inline MemoryBlock MemoryBlock::GetMemoryBlockAt(int32_t offset, int32_t length) const {
  CheckBounds(offset, length);
  return MemoryBlock(pointer_ + offset, length);
}

inline uint8_t MemoryBlock::PeekByte(int32_t offset) const {
  CheckBounds(offset, 1);
  return pointer_[offset];
}

inline uint16_t MemoryBlock::PeekUInt16(int32_t offset) const {
  CheckBounds(offset, 2);
  return LoadLittleEndian16(pointer_ + offset);
}

inline uint32_t MemoryBlock::PeekUInt32(int32_t offset) const {
  CheckBounds(offset, 4);
  return LoadLittleEndian32(pointer_ + offset);
}

inline uint64_t MemoryBlock::PeekUInt64(int32_t offset) const {
  CheckBounds(offset, 8);
  return LoadLittleEndian64(pointer_ + offset);
}

}  // namespace tarvel

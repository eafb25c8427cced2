#pragma once

// A non-owning, bounds-tested view of image bytes. Every read first tests its
// range: offset and byte count are taken as unsigned 32-bit values and added
// in 64 bits, so a negative offset always fails with "Read out of bounds."
// and no read touches memory outside the view. All integers little-endian.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/pe/Throw.h"

namespace tarvel {

class MetadataStringDecoder;

inline uint16_t LoadLittleEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(uint16_t{p[0]} | uint16_t{p[1]} << 8);
}
inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  return uint64_t{LoadLittleEndian32(p)} | uint64_t{LoadLittleEndian32(p + 4)} << 32;
}

// Value of PeekCompressedInteger for an invalid or cut-off encoding.
inline constexpr int32_t kInvalidCompressedInteger = 0x7FFFFFFF;

class MemoryBlock {
 public:
  // The empty block: length 0 at no address.
  MemoryBlock() = default;
  // The caller vouches that `length` bytes are readable at `pointer`.
  MemoryBlock(const uint8_t* pointer, int32_t length) : pointer_(pointer), length_(length) {}

  const uint8_t* Pointer() const noexcept { return pointer_; }
  int32_t Length() const noexcept { return length_; }

  // Raises OutOfBounds unless [offset, offset + byte_count) lies in the view.
  void CheckBounds(int32_t offset, int32_t byte_count) const;

  // The bytes [offset, offset + count) as a span, after the bounds test.
  std::span<const uint8_t> GetSpan(int32_t offset, int32_t count) const;
  std::span<const uint8_t> AsSpan() const noexcept { return {pointer_, static_cast<size_t>(length_)}; }

  MemoryBlock GetMemoryBlockAt(int32_t offset, int32_t length) const;

  uint8_t PeekByte(int32_t offset) const;
  uint16_t PeekUInt16(int32_t offset) const;
  uint32_t PeekUInt32(int32_t offset) const;
  uint64_t PeekUInt64(int32_t offset) const;

  // A 2- or 4-byte coded index, not tested further.
  uint32_t PeekTaggedReference(int32_t offset, bool small) const;
  // A row number; a 4-byte value above 0xFFFFFF raises ReferenceOverflow.
  int32_t PeekReference(int32_t offset, bool small) const;
  // A heap offset; a 4-byte value of 0x20000000 or more raises ReferenceOverflow.
  int32_t PeekHeapReference(int32_t offset, bool small) const;

  // ECMA-335 II.23.2 compressed unsigned integer. An invalid or cut-off
  // encoding, or an offset equal to Length, gives kInvalidCompressedInteger
  // with 0 bytes read; an offset beyond Length raises OutOfBounds.
  int32_t PeekCompressedInteger(int32_t offset, int32_t& bytes_read) const;

  // Length of the text at the offset up to the first 0x00 (or `terminator`,
  // when not 0); the terminator counts as read. Without one, the end of the
  // view ends the text.
  int32_t GetUtf8NullTerminatedLength(int32_t offset, int32_t& bytes_read, char terminator = '\0') const;

  std::u16string PeekUtf8NullTerminated(int32_t offset, std::span<const uint8_t> prefix,
                                        const MetadataStringDecoder& decoder, int32_t& bytes_read,
                                        char terminator = '\0') const;

  // Ordinal comparison of the stored text (ending at 0x00 or the view's end)
  // with an ASCII text: negative, 0 or positive.
  int32_t CompareUtf8NullTerminatedStringWithAsciiString(int32_t offset, std::string_view ascii_text) const;

  // --- Searches over a sorted column of a table held in this view. Rows are
  // 0-based; a column value is read like PeekTaggedReference.

  // Index of the key equal to the stored text at the offset, or the bitwise
  // complement of the index at which it would be inserted. Keys are sorted
  // in ordinal order.
  int32_t BinarySearch(std::span<const std::string_view> keys, int32_t offset) const;
  // The row whose list (started by the column value) holds `value`; may be
  // -1 or row_count.
  int32_t BinarySearchForSlot(int32_t row_count, int32_t row_size, int32_t column_offset,
                              uint32_t value, bool small) const;
  int32_t BinarySearchReference(int32_t row_count, int32_t row_size, int32_t column_offset,
                                uint32_t value, bool small) const;
  // Pointer-table form: the result is a position in `pointer_table`, whose
  // entries are 1-based row numbers.
  int32_t BinarySearchReference(std::span<const int32_t> pointer_table, int32_t row_size,
                                int32_t column_offset, uint32_t value, bool small) const;
  // First and last (inclusive) row or position holding `value`, or -1 and -1.
  void BinarySearchReferenceRange(int32_t row_count, int32_t row_size, int32_t column_offset,
                                  uint32_t value, bool small, int32_t& first, int32_t& last) const;
  void BinarySearchReferenceRange(std::span<const int32_t> pointer_table, int32_t row_size,
                                  int32_t column_offset, uint32_t value, bool small, int32_t& first,
                                  int32_t& last) const;
  int32_t LinearSearchReference(int32_t row_size, int32_t column_offset, uint32_t value, bool small) const;
  bool IsOrderedByReferenceAscending(int32_t row_size, int32_t column_offset, bool small) const;
  // Row numbers 1..row_count in ascending order of the column, by the fixed
  // introspective sort (not stable: the order of equal keys is part of the
  // reader's behaviour).
  std::vector<int32_t> BuildPtrTable(int32_t row_count, int32_t row_size, int32_t column_offset,
                                     bool small) const;

 private:
  const uint8_t* pointer_ = nullptr;
  int32_t length_ = 0;
};

// The fixed-size reads are inline: the table and heap readers make them for
// every column they look at.
inline void MemoryBlock::CheckBounds(int32_t offset, int32_t byte_count) const {
  if (uint64_t{static_cast<uint32_t>(offset)} + static_cast<uint32_t>(byte_count) >
      static_cast<uint64_t>(length_)) {
    Throw::OutOfBounds();
  }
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

inline uint32_t MemoryBlock::PeekTaggedReference(int32_t offset, bool small) const {
  return small ? PeekUInt16(offset) : PeekUInt32(offset);
}

inline int32_t MemoryBlock::PeekReference(int32_t offset, bool small) const {
  if (small) return PeekUInt16(offset);
  const uint32_t value = PeekUInt32(offset);
  if (value > 0xFFFFFF) Throw::ReferenceOverflow();
  return static_cast<int32_t>(value);
}

inline int32_t MemoryBlock::PeekHeapReference(int32_t offset, bool small) const {
  if (small) return PeekUInt16(offset);
  const uint32_t value = PeekUInt32(offset);
  if (value >= 0x20000000) Throw::ReferenceOverflow();
  return static_cast<int32_t>(value);
}

}  // namespace tarvel

#pragma once

// The ECMA-335 reads over a MemoryBlock: row and heap references with their
// limits, II.23.2 compressed integers, and the null-terminated UTF-8 texts of
// the #Strings heap and the metadata root. Each tests its range like the
// block's own reads and raises OutOfBounds outside the block.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "reader/metadata/MetadataThrow.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

class MetadataStringDecoder;

// The readers' own building blocks: not part of the library's API.
namespace detail {

// Value of PeekCompressedInteger for an invalid or cut-off encoding.
inline constexpr int32_t kInvalidCompressedInteger = 0x7FFFFFFF;

// The offset of a column in a 0-based row of a table, worked in 64 bits so
// that no row number wraps onto a stored row; a row before the first gives
// a negative offset.
constexpr int64_t CellOffset(int64_t row, int32_t row_size, int32_t column_offset) {
  return row * row_size + column_offset;
}

// The value of a 2- or 4-byte cell whose bytes have been bounds-tested.
inline uint32_t LoadCell(const uint8_t* cell, bool small) {
  return small ? LoadLittleEndian16(cell) : LoadLittleEndian32(cell);
}

// The limits of stored references. Only a 4-byte value can pass them, so
// they are tested whatever the width.
// A row number: above 0xFFFFFF raises ReferenceOverflow.
inline int32_t RowReferenceOf(uint32_t stored) {
  if (stored > 0xFFFFFF) Throw::ReferenceOverflow();
  return static_cast<int32_t>(stored);
}
// A heap offset: 0x20000000 or more raises ReferenceOverflow.
inline int32_t HeapReferenceOf(uint32_t stored) {
  if (stored >= 0x20000000) Throw::ReferenceOverflow();
  return static_cast<int32_t>(stored);
}

// A 2- or 4-byte coded index, not tested further.
inline uint32_t PeekTaggedReference(const MemoryBlock& block, int32_t offset, bool small) {
  return LoadCell(block.GetSpan(offset, small ? 2 : 4).data(), small);
}

// A row number; a 4-byte value above 0xFFFFFF raises ReferenceOverflow.
inline int32_t PeekReference(const MemoryBlock& block, int32_t offset, bool small) {
  return RowReferenceOf(PeekTaggedReference(block, offset, small));
}

// A heap offset; a 4-byte value of 0x20000000 or more raises ReferenceOverflow.
inline int32_t PeekHeapReference(const MemoryBlock& block, int32_t offset, bool small) {
  return HeapReferenceOf(PeekTaggedReference(block, offset, small));
}

// ECMA-335 II.23.2 compressed unsigned integer. An invalid or cut-off
// encoding, or an offset equal to Length, gives kInvalidCompressedInteger
// with 0 bytes read; an offset beyond Length raises OutOfBounds.
int32_t PeekCompressedInteger(const MemoryBlock& block, int32_t offset, int32_t& bytes_read);

// Length of the text at the offset up to the first 0x00 (or `terminator`,
// when not 0); the terminator counts as read. Without one, the end of the
// block ends the text.
int32_t GetUtf8NullTerminatedLength(const MemoryBlock& block, int32_t offset, int32_t& bytes_read,
                                    char terminator = '\0');

std::u16string PeekUtf8NullTerminated(const MemoryBlock& block, int32_t offset, std::span<const uint8_t> prefix,
                                      const MetadataStringDecoder& decoder, int32_t& bytes_read,
                                      char terminator = '\0');

// Ordinal comparison of the stored text (ending at 0x00 or the block's end)
// with an ASCII text: negative, 0 or positive. Inline: the attribute walk
// compares a type name for every member reference it meets.
inline int32_t CompareUtf8NullTerminatedStringWithAsciiString(const MemoryBlock& block, int32_t offset,
                                                              std::string_view ascii_text) {
  block.CheckBounds(offset, 0);
  // The bytes the comparison can reach: the text and the byte after it.
  const int32_t rest = block.Length() - offset;
  const int32_t reach =
      ascii_text.size() < static_cast<size_t>(rest) ? static_cast<int32_t>(ascii_text.size()) + 1 : rest;
  const std::span<const uint8_t> stored = block.GetSpan(offset, reach);
  size_t i = 0;
  for (char c : ascii_text) {
    if (i == stored.size()) return -1;  // the stored text is shorter
    const int32_t difference = int32_t{stored[i]} - int32_t{static_cast<unsigned char>(c)};
    if (difference != 0) return difference;
    ++i;
  }
  return (i == stored.size() || stored[i] == 0) ? 0 : 1;
}

}  // namespace detail
}  // namespace tarvel

#pragma once

// Searches over a sorted column of a metadata table held in a MemoryBlock,
// and the pointer-table sort of a table that should be sorted and is not.
// Rows are 0-based; a column value is 2 bytes when the column is small, else
// 4, read like PeekTaggedReference and compared as an unsigned number. Every
// read is bounds-tested and raises OutOfBounds outside the block.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "reader/pe/MemoryBlock.h"

namespace tarvel {

// Index of the key equal to the stored text at the offset, or the bitwise
// complement of the index at which it would be inserted. Keys are sorted in
// ordinal order.
int32_t BinarySearch(const MemoryBlock& block, std::span<const std::string_view> keys, int32_t offset);
// The row whose list (started by the column value) holds `value`; may be -1
// or row_count.
int32_t BinarySearchForSlot(const MemoryBlock& block, int32_t row_count, int32_t row_size, int32_t column_offset,
                            uint32_t value, bool small);
int32_t BinarySearchReference(const MemoryBlock& block, int32_t row_count, int32_t row_size, int32_t column_offset,
                              uint32_t value, bool small);
// Pointer-table form: the result is a position in `pointer_table`, whose
// entries are 1-based row numbers.
int32_t BinarySearchReference(const MemoryBlock& block, std::span<const int32_t> pointer_table, int32_t row_size,
                              int32_t column_offset, uint32_t value, bool small);
// First and last (inclusive) row or position holding `value`, or -1 and -1.
void BinarySearchReferenceRange(const MemoryBlock& block, int32_t row_count, int32_t row_size, int32_t column_offset,
                                uint32_t value, bool small, int32_t& first, int32_t& last);
void BinarySearchReferenceRange(const MemoryBlock& block, std::span<const int32_t> pointer_table, int32_t row_size,
                                int32_t column_offset, uint32_t value, bool small, int32_t& first, int32_t& last);
int32_t LinearSearchReference(const MemoryBlock& block, int32_t row_size, int32_t column_offset, uint32_t value,
                              bool small);
bool IsOrderedByReferenceAscending(const MemoryBlock& block, int32_t row_size, int32_t column_offset, bool small);
// Row numbers 1..row_count in ascending order of the column, by the fixed
// introspective sort (not stable: the order of equal keys is part of the
// reader's behaviour).
std::vector<int32_t> BuildPtrTable(const MemoryBlock& block, int32_t row_count, int32_t row_size, int32_t column_offset,
                                   bool small);

}  // namespace tarvel

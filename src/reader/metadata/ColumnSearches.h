#pragma once

// Searches over a sorted column of a metadata table, and the pointer-table
// sort of a table that should be sorted and is not. Each takes the table's
// reader and the column: the rows, their size and the column's place and
// width come from the reader. Rows and positions are 0-based; a column value
// is 2 bytes when the column is small, else 4, read like PeekTaggedReference
// and compared as an unsigned number. Every read is bounds-tested and raises
// OutOfBounds outside the table's block.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "reader/metadata/TableLayout.h"
#include "reader/metadata/TableReader.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

// Index of the key equal to the stored text at the offset, or the bitwise
// complement of the index at which it would be inserted. Keys are sorted in
// ordinal order.
int32_t BinarySearch(const MemoryBlock& block, std::span<const std::string_view> keys, int32_t offset);
// The row whose list (started by the column value) holds `value`; may be -1
// or NumberOfRows().
int32_t BinarySearchForSlot(const TableReader& table, TableColumn column, uint32_t value);
// A position holding `value` in the table's order, or -1: the rows in stored
// order, or the table's pointer table when it has one, whose entries are
// 1-based row numbers and whose positions the result then counts.
int32_t BinarySearchReference(const TableReader& table, TableColumn column, uint32_t value);
// First and last (inclusive) position holding `value`, or -1 and -1; in the
// table's order, as BinarySearchReference.
void BinarySearchReferenceRange(const TableReader& table, TableColumn column, uint32_t value, int32_t& first,
                                int32_t& last);
// The first stored row holding `value`, or -1.
int32_t LinearSearchReference(const TableReader& table, TableColumn column, uint32_t value);
// Whether the stored rows are in ascending order of the column.
bool IsOrderedByReferenceAscending(const TableReader& table, TableColumn column);
// Row numbers 1..NumberOfRows() in ascending order of the column, by the
// fixed introspective sort (not stable: the order of equal keys is part of
// the reader's behaviour).
std::vector<int32_t> BuildPtrTable(const TableReader& table, TableColumn column);

}  // namespace tarvel

#pragma once

// The column description of every metadata table (ECMA-335 II.22 and the
// Portable PDB tables) and the width rules of II.24.2.6, kept as data so one
// generic layout step serves all tables.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "reader/metadata/Handles.h"
#include "reader/metadata/MetadataThrow.h"

namespace tarvel {

using RowCounts = std::array<uint32_t, kTableCount>;

// HeapSizes bits of the table stream header.
inline constexpr uint8_t kLargeStringHeap = 0x01;
inline constexpr uint8_t kLargeGuidHeap = 0x02;
inline constexpr uint8_t kLargeBlobHeap = 0x04;
inline constexpr uint8_t kExtraData = 0x40;

enum class ColumnType : uint8_t {
  Fixed,           // argument: width in bytes
  String,          // #Strings index
  Guid,            // #GUID index
  Blob,            // #Blob index
  Simple,          // argument: table number of the row it names
  List,            // argument: table number; widened by that table's pointer table
  Coded,           // argument: CodedIndex
  CombinedSimple,  // Simple, counted with the external (#Pdb) row counts
  CombinedCoded,   // Coded, counted with the external (#Pdb) row counts
};

struct ColumnDescription {
  ColumnType type;
  uint8_t argument;
};

enum class SortRule : uint8_t { None, Tested, PointerTable, Declared, AlwaysEmpty };

inline constexpr int kMaxColumns = 9;  // Assembly, AssemblyRef

struct TableDescription {
  std::string_view name;
  int32_t column_count;
  std::array<ColumnDescription, kMaxColumns> columns;
  SortRule sort;
  int32_t sort_column;  // for Tested and PointerTable
};

// The description of table `table_number` (column_count 0 for numbers
// without a table).
const TableDescription& GetTableDescription(int table_number);

// The tables a coded index kind can name, in tag order; kNoTable marks an
// unused tag.
inline constexpr uint8_t kNoTable = 0xFF;
struct CodedIndexDescription {
  int32_t tag_bits;
  std::span<const uint8_t> tables;
};
// In CodedIndex order, beside the tag tables in TableLayout.cpp. Declared
// here so that a decoding is inline: the attribute walk decodes a MemberRef's
// Class for every member reference it meets.
extern const CodedIndexDescription kCodedIndexDescriptions[kCodedIndexKindCount];

inline const CodedIndexDescription& GetCodedIndexDescription(CodedIndex kind) {
  return kCodedIndexDescriptions[static_cast<size_t>(kind)];
}

// Decodes a stored coded index of the kinds the reader resolves. A tag that
// names no table, or a row above 0xFFFFFF, raises InvalidCodedIndex.
inline EntityHandle DecodeCodedIndex(CodedIndex kind, uint32_t value) {
  const CodedIndexDescription& coded = GetCodedIndexDescription(kind);
  const uint32_t tag = value & ((uint32_t{1} << coded.tag_bits) - 1);
  const uint32_t row = value >> coded.tag_bits;
  if (tag >= coded.tables.size() || coded.tables[tag] == kNoTable || row > 0xFFFFFF) Throw::InvalidCodedIndex();
  return EntityHandle(static_cast<TableIndex>(coded.tables[tag]), static_cast<int32_t>(row));
}

// 2 when every table in `tables` has fewer rows than `threshold`, else 4.
int32_t ComputeCodedTokenSize(uint32_t threshold, const RowCounts& row_counts, std::span<const uint8_t> tables);

// Tables below `first_local_table` take the external counts, the rest the
// image's own.
RowCounts CombineRowCounts(const RowCounts& row_counts, const RowCounts& external_row_counts, int first_local_table);

// What decides the column widths of one image.
struct WidthRules {
  // The coded-index widths are worked out once per image, not per column.
  WidthRules(uint8_t heap_sizes, bool has_jtd_stream, const RowCounts& row_counts,
             const RowCounts& combined_row_counts);

  uint8_t heap_sizes;
  bool has_jtd_stream;
  const RowCounts* row_counts;
  const RowCounts* combined_row_counts;
  std::array<int32_t, kCodedIndexKindCount> coded_widths{};
  std::array<int32_t, kCodedIndexKindCount> combined_coded_widths{};
};

int32_t ComputeColumnWidth(const ColumnDescription& column, const WidthRules& rules);

// Where the columns of one table's rows lie. Rows are at most 28 bytes, so
// bytes suffice, and setting up a table reader is a small copy. Columns past
// the table's last have offset and width 0.
struct TableGeometry {
  uint8_t row_size = 0;
  std::array<uint8_t, kMaxColumns> column_offsets{};
  std::array<uint8_t, kMaxColumns> column_widths{};
  friend bool operator==(const TableGeometry&, const TableGeometry&) = default;
};

// The geometry of every table number (all 0 for numbers without a table).
using TableGeometries = std::array<TableGeometry, kTableCount>;

TableGeometries ComputeTableGeometries(const WidthRules& rules);

// Whether every heap, simple and coded index of an image is 2 bytes wide:
// small heaps, no "#JTD", and every row count below 0x800, the lowest
// coded-index threshold. Most assemblies are such images.
bool HasOnlySmallIndexes(uint8_t heap_sizes, bool has_jtd_stream, const RowCounts& row_counts,
                         const RowCounts& combined_row_counts);

// The geometries of an image that HasOnlySmallIndexes accepts, made once at
// compile time.
const TableGeometries& SmallIndexTableGeometries();

}  // namespace tarvel

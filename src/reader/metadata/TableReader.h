#pragma once

// The rows of one metadata table as laid out over the table stream, and the
// named readers of the tables whose columns the reader resolves. A column
// read is a multiply, a bounds test and a load. A consumer gets a table's
// reader from MetadataReader::GetTable and reads a cell by row number and
// column (NamedColumn, TableLayout.h):
//
//     reader.GetTable(TableIndex::Assembly).ReadFixed(1, NamedColumn(TableIndex::Assembly, "Flags"))

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <span>

#include "reader/metadata/Handles.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/metadata/TableLayout.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

// A four-part version as the Assembly table stores it.
struct Version {
  uint16_t Major = 0;     // MajorVersion
  uint16_t Minor = 0;     // MinorVersion
  uint16_t Build = 0;     // BuildNumber
  uint16_t Revision = 0;  // RevisionNumber
  // Equal when all four parts are.
  friend bool operator==(const Version&, const Version&) = default;
};

// The rows of one table over the table stream. Row numbers count from 1;
// the reader does not own the bytes.
class TableReader {
 public:
  // A table without rows.
  TableReader() = default;
  // `block` covers exactly the stored rows; `number_of_rows` is the count
  // the table presents (fewer for Assembly and a compressed EncLog).
  constexpr TableReader(MemoryBlock block, int32_t number_of_rows, const detail::TableGeometry& geometry)
      : block_(block), number_of_rows_(number_of_rows), geometry_(geometry) {}

  // The same as assigning a new reader of these arguments, without making one.
  void Reset(MemoryBlock block, int32_t number_of_rows, const detail::TableGeometry& geometry) {
    block_ = block;
    number_of_rows_ = number_of_rows;
    geometry_ = geometry;
    pointer_table_ = {};
  }
  // The same with the reader's own geometry: only the rows are laid out.
  void Place(MemoryBlock block, int32_t number_of_rows) {
    block_ = block;
    number_of_rows_ = number_of_rows;
    pointer_table_ = {};
  }

  // The rows the table presents, numbered 1 to this.
  int32_t NumberOfRows() const { return number_of_rows_; }
  // The bytes of one row in this image.
  int32_t RowSize() const { return geometry_.row_size; }
  // The stored rows' bytes.
  const MemoryBlock& Block() const { return block_; }
  // Where the column lies within a row (not within the block).
  int32_t ColumnOffset(TableColumn column) const { return geometry_.column_offsets[Index(column)]; }
  // Whether the column is 2 bytes wide in this image.
  bool IsSmall(TableColumn column) const { return ColumnWidth(column) == 2; }
  // The column's width in bytes in this image (1, 2 or 4; 0 past the last column).
  int32_t ColumnWidth(TableColumn column) const { return geometry_.column_widths[Index(column)]; }

  // Each read raises OutOfBounds for row 0 and rows beyond the stored ones.
  // The cell as an unsigned number of its width.
  uint32_t ReadFixed(int32_t row, TableColumn column) const;
  // A #Strings, #GUID or #Blob offset; ReferenceOverflow from 0x20000000.
  int32_t ReadHeapReference(int32_t row, TableColumn column) const;
  // A row number; ReferenceOverflow above 0xFFFFFF.
  int32_t ReadReference(int32_t row, TableColumn column) const;
  // A coded index as stored, for DecodeCodedIndex.
  uint32_t ReadTaggedReference(int32_t row, TableColumn column) const;

  // Row numbers in ascending order of the sort column, or empty when the
  // rows are in that order already.
  std::span<const int32_t> PointerTable() const { return pointer_table_; }
  // The rows stay with the caller (the MetadataReader), which outlives this view.
  void SetPointerTable(std::span<const int32_t> pointer_table) { pointer_table_ = pointer_table; }

 private:
  // The `width` bytes of the cell, after the read's one bounds test: they
  // must lie in the block, so row 0 and every row after the stored ones
  // raise OutOfBounds.
  const uint8_t* Cell(int32_t row, TableColumn column, int32_t width) const;
  static size_t Index(TableColumn column) { return static_cast<size_t>(column.index); }

  MemoryBlock block_;
  int32_t number_of_rows_ = 0;
  detail::TableGeometry geometry_;
  std::span<const int32_t> pointer_table_;
};

// The readers of an image whose indexes are all 2 bytes wide, before its
// rows are laid out: each table's geometry, no rows. Made once; a
// MetadataReader starts from a copy, so most images lay out only rows.
namespace detail {
const std::array<TableReader, kTableCount>& SmallIndexTableReaders();
}  // namespace detail

// Thin typed views over one TableReader, named after their tables.
class NamedTableReader {
 public:
  // A view of `table`, which must outlive it.
  explicit NamedTableReader(const TableReader& table) : table_(&table) {}
  // The rows the table presents.
  int32_t NumberOfRows() const { return table_->NumberOfRows(); }
  // The table's reader.
  const TableReader& Table() const { return *table_; }

 protected:
  const TableReader* table_;  // the table viewed
};

// The columns each reader below reads are named beside it, found by name
// in the table's description (TableLayout.h) at compile time.

// The TypeRef table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class TypeRefTableReader : public NamedTableReader {
 public:
  // The ResolutionScope column.
  static constexpr TableColumn kResolutionScope = NamedColumn(TableIndex::TypeRef, "ResolutionScope");
  // The TypeName column.
  static constexpr TableColumn kTypeName = NamedColumn(TableIndex::TypeRef, "TypeName");
  // The TypeNamespace column.
  static constexpr TableColumn kTypeNamespace = NamedColumn(TableIndex::TypeRef, "TypeNamespace");

  // A view of `table`, which must be the TypeRef table's reader.
  using NamedTableReader::NamedTableReader;
  // The row's ResolutionScope; InvalidCodedIndex for a tag that names no table.
  EntityHandle GetResolutionScope(int32_t row) const;
  // The row's TypeName.
  StringHandle GetName(int32_t row) const;
  // The row's TypeNamespace.
  StringHandle GetNamespace(int32_t row) const;
};

// The TypeDef table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class TypeDefTableReader : public NamedTableReader {
 public:
  // The Flags column.
  static constexpr TableColumn kFlags = NamedColumn(TableIndex::TypeDef, "Flags");
  // The TypeName column.
  static constexpr TableColumn kTypeName = NamedColumn(TableIndex::TypeDef, "TypeName");
  // The TypeNamespace column.
  static constexpr TableColumn kTypeNamespace = NamedColumn(TableIndex::TypeDef, "TypeNamespace");
  // The MethodList column.
  static constexpr TableColumn kMethodList = NamedColumn(TableIndex::TypeDef, "MethodList");

  // A view of `table`, which must be the TypeDef table's reader.
  using NamedTableReader::NamedTableReader;
  // The row's Flags.
  uint32_t GetFlags(int32_t row) const;
  // The row's TypeName.
  StringHandle GetName(int32_t row) const;
  // The row's TypeNamespace.
  StringHandle GetNamespace(int32_t row) const;
  // The first MethodDef row of the type's method list.
  int32_t GetMethodStart(int32_t row) const;
  // The TypeDef row whose method list holds `method_row`, or 0.
  int32_t FindTypeContainingMethod(int32_t method_row, int32_t method_count) const;
};

// The MethodPtr table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class MethodPtrTableReader : public NamedTableReader {
 public:
  // The Method column.
  static constexpr TableColumn kMethod = NamedColumn(TableIndex::MethodPtr, "Method");

  // A view of `table`, which must be the MethodPtr table's reader.
  using NamedTableReader::NamedTableReader;
  // The MethodDef row whose MethodPtr row names `method_row`, or 0.
  int32_t GetRowIdForMethodDefRow(int32_t method_row) const;
};

// The MemberRef table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class MemberRefTableReader : public NamedTableReader {
 public:
  // The Class column.
  static constexpr TableColumn kClass = NamedColumn(TableIndex::MemberRef, "Class");
  // The Name column.
  static constexpr TableColumn kName = NamedColumn(TableIndex::MemberRef, "Name");
  // The Signature column.
  static constexpr TableColumn kSignature = NamedColumn(TableIndex::MemberRef, "Signature");

  // A view of `table`, which must be the MemberRef table's reader.
  using NamedTableReader::NamedTableReader;
  // The row's Class; InvalidCodedIndex for a tag that names no table.
  EntityHandle GetClass(int32_t row) const;
  // The row's Name.
  StringHandle GetName(int32_t row) const;
  // The row's Signature.
  BlobHandle GetSignature(int32_t row) const;
};

// The TypeSpec table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class TypeSpecTableReader : public NamedTableReader {
 public:
  // The Signature column.
  static constexpr TableColumn kSignature = NamedColumn(TableIndex::TypeSpec, "Signature");

  // A view of `table`, which must be the TypeSpec table's reader.
  using NamedTableReader::NamedTableReader;
  // The row's Signature.
  BlobHandle GetSignature(int32_t row) const;
};

// The CustomAttribute table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class CustomAttributeTableReader : public NamedTableReader {
 public:
  // The Parent column.
  static constexpr TableColumn kParent = NamedColumn(TableIndex::CustomAttribute, "Parent");
  // The Type column.
  static constexpr TableColumn kType = NamedColumn(TableIndex::CustomAttribute, "Type");
  // The Value column.
  static constexpr TableColumn kValue = NamedColumn(TableIndex::CustomAttribute, "Value");

  // A view of `table`, which must be the CustomAttribute table's reader.
  using NamedTableReader::NamedTableReader;
  // The row's Parent; InvalidCodedIndex for a tag that names no table.
  EntityHandle GetParent(int32_t row) const;
  // The row's Type, the attribute's constructor; InvalidCodedIndex for a
  // tag other than MethodDef and MemberRef.
  EntityHandle GetConstructor(int32_t row) const;
  // The row's Value.
  BlobHandle GetValue(int32_t row) const;
  // The row at enumeration position 1..N: through the pointer table when
  // the table has one.
  int32_t RowAtPosition(int32_t position) const;
  // First and last enumeration position of the parent's attributes; (1, 0)
  // when it has none.
  void GetAttributeRange(EntityHandle parent, int32_t& first, int32_t& last) const;

  // Calls `visit(row, constructor)` for the rows in enumeration order until
  // it returns true, and gives that row; 0 when it never does. Each
  // constructor is read as GetConstructor reads it, with the same failures;
  // the table's geometry is read once for the whole pass, since a walk over
  // every attribute passes over most rows on their constructor alone.
  template <typename Visit>
  int32_t FindRowByConstructor(Visit&& visit) const;
  // The same pass, for a visitor that looks only at MemberRef constructors
  // and passes over those it has marked: calls `visit(row, member_ref_row)`
  // for the rows in enumeration order whose constructor is a MemberRef row
  // r with r >= passed_over.size() or passed_over[r] == 0, until it returns
  // true, and gives that row; 0 when it never does. Rows whose constructor
  // is a MethodDef or a marked MemberRef are passed over without a call.
  // Each constructor is read and fails as GetConstructor's does, at its row.
  // The visitor may mark rows while the pass goes on; `passed_over` views
  // the marks.
  template <typename Visit>
  int32_t FindRowByMemberRefConstructor(std::span<const uint8_t> passed_over, Visit&& visit) const;

 private:
  static EntityHandle ConstructorOf(const TableReader& table, int32_t row);
  // A CustomAttributeType value as a handle; InvalidCodedIndex for a tag
  // other than MethodDef and MemberRef, or a row above 0xFFFFFF.
  static EntityHandle DecodeConstructor(uint32_t value);

  // The Type column of every stored row, for a pass over them all, in
  // locals the pass's loop keeps in registers. `cells` runs from the first
  // row's cell to the end of the last's, bounds-tested (and made present)
  // once; empty when there are no rows.
  struct TypeCells {
    std::span<const uint8_t> cells;
    std::span<const int32_t> pointer_table;
    int32_t count = 0;
    int32_t row_size = 0;
    int32_t width = 0;
  };
  TypeCells TypeColumnCells() const;
};

// The Assembly table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class AssemblyTableReader : public NamedTableReader {
 public:
  // The MajorVersion column.
  static constexpr TableColumn kMajorVersion = NamedColumn(TableIndex::Assembly, "MajorVersion");
  // The MinorVersion column.
  static constexpr TableColumn kMinorVersion = NamedColumn(TableIndex::Assembly, "MinorVersion");
  // The BuildNumber column.
  static constexpr TableColumn kBuildNumber = NamedColumn(TableIndex::Assembly, "BuildNumber");
  // The RevisionNumber column.
  static constexpr TableColumn kRevisionNumber = NamedColumn(TableIndex::Assembly, "RevisionNumber");
  // The PublicKey column.
  static constexpr TableColumn kPublicKey = NamedColumn(TableIndex::Assembly, "PublicKey");

  // A view of `table`, which must be the Assembly table's reader.
  using NamedTableReader::NamedTableReader;
  // The version of row 1.
  Version GetVersion() const;
  // The PublicKey of row 1.
  BlobHandle GetPublicKey() const;
};

// The AssemblyRef table's reader. Every read raises OutOfBounds for row 0 and
// rows beyond the stored ones.
class AssemblyRefTableReader : public NamedTableReader {
 public:
  // The Name column.
  static constexpr TableColumn kName = NamedColumn(TableIndex::AssemblyRef, "Name");

  // A view of `table`, which must be the AssemblyRef table's reader.
  using NamedTableReader::NamedTableReader;
  // The row's Name.
  StringHandle GetName(int32_t row) const;
};

// The row reads are inline: the attribute walk makes them for every row of
// the CustomAttribute table.
inline const uint8_t* TableReader::Cell(int32_t row, TableColumn column, int32_t width) const {
  // Row 0 and negative rows land below the block and fail.
  const int64_t position = detail::CellOffset(int64_t{row} - 1, RowSize(), ColumnOffset(column));
  if (position < 0 || position + width > block_.Length()) detail::Throw::OutOfBounds();
  return block_.GetSpan(static_cast<int32_t>(position), width).data();
}

inline uint32_t TableReader::ReadFixed(int32_t row, TableColumn column) const {
  switch (ColumnWidth(column)) {
    case 1:
      return *Cell(row, column, 1);
    case 2:
      return LoadLittleEndian16(Cell(row, column, 2));
    default:
      return LoadLittleEndian32(Cell(row, column, 4));
  }
}

// Forced inline, like MemoryBlock::GetSpan: the type-name lookup of the
// attribute walk makes one for each member reference it looks up.
[[gnu::always_inline]] inline int32_t TableReader::ReadHeapReference(int32_t row, TableColumn column) const {
  return detail::HeapReferenceOf(ReadTaggedReference(row, column));
}

inline int32_t TableReader::ReadReference(int32_t row, TableColumn column) const {
  return detail::RowReferenceOf(ReadTaggedReference(row, column));
}

inline uint32_t TableReader::ReadTaggedReference(int32_t row, TableColumn column) const {
  const bool small = IsSmall(column);
  return detail::LoadCell(Cell(row, column, small ? 2 : 4), small);
}

inline StringHandle TypeRefTableReader::GetName(int32_t row) const {
  return StringHandle::FromOffset(table_->ReadHeapReference(row, kTypeName));
}

inline EntityHandle MemberRefTableReader::GetClass(int32_t row) const {
  return DecodeCodedIndex(CodedIndex::MemberRefParent, table_->ReadTaggedReference(row, kClass));
}

inline EntityHandle CustomAttributeTableReader::ConstructorOf(const TableReader& table, int32_t row) {
  return DecodeConstructor(table.ReadTaggedReference(row, kType));
}

inline EntityHandle CustomAttributeTableReader::DecodeConstructor(uint32_t value) {
  // CustomAttributeType, decoded here rather than through the general table
  // of coded indexes: every attribute walk reads it once per row.
  // The two valid tags, 2 (MethodDef) and 3 (MemberRef), are the 3-bit tags
  // whose upper two bits are 01, so one mask tests both; bit 0 tells them
  // apart. Two tests rather than one of both conditions: each is then a
  // branch, not flags combined in registers the walk's loop needs.
  if ((value & 0x6) != 0x2) detail::Throw::InvalidCodedIndex();
  const uint32_t target = value >> 3;
  if (target > 0xFFFFFF) detail::Throw::InvalidCodedIndex();
  return EntityHandle((value & 1) == 0 ? TableIndex::MethodDef : TableIndex::MemberRef, static_cast<int32_t>(target));
}

inline EntityHandle CustomAttributeTableReader::GetConstructor(int32_t row) const {
  return ConstructorOf(*table_, row);
}

inline CustomAttributeTableReader::TypeCells CustomAttributeTableReader::TypeColumnCells() const {
  const TableReader& table = *table_;
  TypeCells type{.cells = {},
                 .pointer_table = table.PointerTable(),
                 .count = table.NumberOfRows(),
                 .row_size = table.RowSize(),
                 .width = table.ColumnWidth(kType)};
  // Every row a pass visits is one of the stored rows 1..count, in stored
  // order or through the pointer table (which holds each of them once), so
  // one bounds test of the column from the first row's cell to the last's
  // stands for the test of each cell. The block holds every stored row, so
  // the test passes whenever each row's own test would.
  if (type.count != 0) {
    type.cells = table.Block().GetSpan(table.ColumnOffset(kType), (type.count - 1) * type.row_size + type.width);
  }
  return type;
}

template <typename Visit>
int32_t CustomAttributeTableReader::FindRowByConstructor(Visit&& visit) const {
  const TypeCells type = TypeColumnCells();
  if (type.count == 0) return 0;
  const auto walk = [&](auto load) -> int32_t {
    if (type.pointer_table.empty()) {
      const uint8_t* cell = type.cells.data();
      for (int32_t row = 1; row <= type.count; ++row, cell += type.row_size) {
        if (visit(row, DecodeConstructor(load(cell)))) return row;
      }
      return 0;
    }
    for (const int32_t row : type.pointer_table) {
      assert(row >= 1 && row <= type.count && "the pointer table holds stored rows");
      const uint8_t* cell = type.cells.data() + static_cast<ptrdiff_t>(row - 1) * type.row_size;
      if (visit(row, DecodeConstructor(load(cell)))) return row;
    }
    return 0;
  };
  if (type.width == 2) return walk([](const uint8_t* cell) -> uint32_t { return LoadLittleEndian16(cell); });
  return walk([](const uint8_t* cell) { return LoadLittleEndian32(cell); });
}

template <typename Visit>
int32_t CustomAttributeTableReader::FindRowByMemberRefConstructor(std::span<const uint8_t> passed_over,
                                                                  Visit&& visit) const {
  const TypeCells type = TypeColumnCells();
  if (type.count == 0) return 0;
  const uint8_t* const marks = passed_over.data();
  const size_t mark_count = passed_over.size();
  // Whether the row with this stored constructor is passed over without a
  // call: a marked MemberRef or a MethodDef. Rotating `value - 3` right by 3
  // gives the row of a MemberRef (tag 3); any other tag leaves bits at the
  // top, a number above every mark. The same with `value - 2` gives the row
  // of a MethodDef (tag 2), which is valid up to 0xFFFFFF.
  const auto passed = [marks, mark_count](uint32_t value) {
    const uint32_t member_ref_row = std::rotr(value - 3u, 3);
    if (member_ref_row < mark_count && marks[member_ref_row] != 0) return true;
    return std::rotr(value - 2u, 3) <= 0xFFFFFF;
  };
  // The rest are a MemberRef the visitor is to see, or a damaged value,
  // which DecodeConstructor raises as GetConstructor does.
  const auto walk = [&](auto load) -> int32_t {
    if (type.pointer_table.empty()) {
      const uint8_t* cell = type.cells.data();
      const uint8_t* const end = cell + static_cast<ptrdiff_t>(type.count) * type.row_size;
      for (; cell != end; cell += type.row_size) {
        const uint32_t value = load(cell);
        if (passed(value)) continue;
        const int32_t row = static_cast<int32_t>((cell - type.cells.data()) / type.row_size) + 1;
        if (visit(row, DecodeConstructor(value).RowId())) return row;
      }
      return 0;
    }
    for (const int32_t row : type.pointer_table) {
      assert(row >= 1 && row <= type.count && "the pointer table holds stored rows");
      const uint32_t value = load(type.cells.data() + static_cast<ptrdiff_t>(row - 1) * type.row_size);
      if (passed(value)) continue;
      if (visit(row, DecodeConstructor(value).RowId())) return row;
    }
    return 0;
  };
  if (type.width == 2) return walk([](const uint8_t* cell) -> uint32_t { return LoadLittleEndian16(cell); });
  return walk([](const uint8_t* cell) { return LoadLittleEndian32(cell); });
}

inline int32_t CustomAttributeTableReader::RowAtPosition(int32_t position) const {
  const std::span<const int32_t> pointer_table = table_->PointerTable();
  if (pointer_table.empty()) return position;
  assert(position >= 1 && static_cast<size_t>(position) <= pointer_table.size());
  return pointer_table[static_cast<size_t>(position - 1)];
}

}  // namespace tarvel

#pragma once

// Names of metadata rows and heap entries (ECMA-335 II.22, II.24.2): table
// numbers, row handles with the table in bits 24 to 30, and the #Strings and
// #Blob handles with their kind bits.

#include <cstdint>
#include <string_view>

#include "reader/pe/Throw.h"

namespace tarvel {

// Metadata table numbers; 0x30 to 0x37 are the Portable PDB tables.
enum class TableIndex : uint8_t {
  Module = 0x00,
  TypeRef = 0x01,
  TypeDef = 0x02,
  FieldPtr = 0x03,
  Field = 0x04,
  MethodPtr = 0x05,
  MethodDef = 0x06,
  ParamPtr = 0x07,
  Param = 0x08,
  InterfaceImpl = 0x09,
  MemberRef = 0x0A,
  Constant = 0x0B,
  CustomAttribute = 0x0C,
  FieldMarshal = 0x0D,
  DeclSecurity = 0x0E,
  ClassLayout = 0x0F,
  FieldLayout = 0x10,
  StandAloneSig = 0x11,
  EventMap = 0x12,
  EventPtr = 0x13,
  Event = 0x14,
  PropertyMap = 0x15,
  PropertyPtr = 0x16,
  Property = 0x17,
  MethodSemantics = 0x18,
  MethodImpl = 0x19,
  ModuleRef = 0x1A,
  TypeSpec = 0x1B,
  ImplMap = 0x1C,
  FieldRva = 0x1D,
  EncLog = 0x1E,
  EncMap = 0x1F,
  Assembly = 0x20,
  AssemblyProcessor = 0x21,
  AssemblyOS = 0x22,
  AssemblyRef = 0x23,
  AssemblyRefProcessor = 0x24,
  AssemblyRefOS = 0x25,
  File = 0x26,
  ExportedType = 0x27,
  ManifestResource = 0x28,
  NestedClass = 0x29,
  GenericParam = 0x2A,
  MethodSpec = 0x2B,
  GenericParamConstraint = 0x2C,
  Document = 0x30,
  MethodDebugInformation = 0x31,
  LocalScope = 0x32,
  LocalVariable = 0x33,
  LocalConstant = 0x34,
  ImportScope = 0x35,
  StateMachineMethod = 0x36,
  CustomDebugInformation = 0x37,
};

// The table numbers a table stream can mark present (0 to 63).
inline constexpr int kTableCount = 64;

// The table's number.
constexpr int TableNumber(TableIndex table) { return static_cast<int>(table); }

// Names any row: bits 0-23 the row, 24-30 the table, 31 set only for rows
// that the Windows Runtime projection makes up.
class EntityHandle {
 public:
  constexpr EntityHandle() = default;
  // The handle of this stored value.
  constexpr explicit EntityHandle(uint32_t value) : value_(value) {}
  // The handle of a row of a table.
  constexpr EntityHandle(TableIndex table, int32_t row)
      : value_(static_cast<uint32_t>(TableNumber(table)) << 24 | (static_cast<uint32_t>(row) & 0xFFFFFF)) {}

  // The stored value: row, table and virtual bit.
  constexpr uint32_t Value() const { return value_; }
  // The table.
  constexpr TableIndex Kind() const { return static_cast<TableIndex>((value_ >> 24) & 0x7F); }
  // The row number, from 1; 0 for nil.
  constexpr int32_t RowId() const { return static_cast<int32_t>(value_ & 0xFFFFFF); }
  // Whether the Windows Runtime projection made the row up.
  constexpr bool IsVirtual() const { return (value_ & 0x80000000u) != 0; }
  // Whether the handle names no row.
  constexpr bool IsNil() const { return (value_ & 0x80FFFFFFu) == 0; }

  // Compares the stored values.
  friend constexpr bool operator==(EntityHandle, EntityHandle) = default;

 private:
  uint32_t value_ = 0;
};

// The row of one table. Converting from an EntityHandle raises
// InvalidCastException unless bits 24-31 are exactly this table's number.
template <TableIndex kTable>
class RowHandle {
 public:
  constexpr RowHandle() = default;
  // The row of `handle`; InvalidCastException for another table.
  explicit RowHandle(EntityHandle handle) {
    if ((handle.Value() >> 24) != static_cast<uint32_t>(TableNumber(kTable))) detail::Throw::InvalidCast();
    row_id_ = handle.RowId();
  }
  // The handle of row `row_id` of this table.
  static constexpr RowHandle FromRowId(int32_t row_id) {
    RowHandle handle;
    handle.row_id_ = row_id;
    return handle;
  }

  // The row number, from 1; 0 for nil.
  constexpr int32_t RowId() const { return row_id_; }
  // Whether the handle names no row.
  constexpr bool IsNil() const { return row_id_ == 0; }
  // The same row as an EntityHandle.
  constexpr operator EntityHandle() const { return EntityHandle(kTable, row_id_); }  // NOLINT: widening

  // Compares the rows.
  friend constexpr bool operator==(RowHandle, RowHandle) = default;

 private:
  int32_t row_id_ = 0;
};

// A TypeRef row.
using TypeReferenceHandle = RowHandle<TableIndex::TypeRef>;
// A TypeDef row.
using TypeDefinitionHandle = RowHandle<TableIndex::TypeDef>;
// A MethodDef row.
using MethodDefinitionHandle = RowHandle<TableIndex::MethodDef>;
// A MemberRef row.
using MemberReferenceHandle = RowHandle<TableIndex::MemberRef>;
// A CustomAttribute row.
using CustomAttributeHandle = RowHandle<TableIndex::CustomAttribute>;
// A TypeSpec row.
using TypeSpecificationHandle = RowHandle<TableIndex::TypeSpec>;
// An AssemblyRef row.
using AssemblyReferenceHandle = RowHandle<TableIndex::AssemblyRef>;

// Bits 29-31 of a StringHandle.
enum class StringKind : uint8_t { Plain = 0, DotTerminated = 1, Virtual = 4, WinRTPrefixed = 5 };

// A #Strings offset (bits 0-28), or for Virtual an index into the virtual
// string table, with the kind in bits 29-31.
class StringHandle {
 public:
  constexpr StringHandle() = default;
  // The handle of this stored value.
  constexpr explicit StringHandle(uint32_t value) : value_(value) {}
  // A plain handle at `offset` in #Strings.
  static constexpr StringHandle FromOffset(int32_t offset) { return StringHandle(static_cast<uint32_t>(offset)); }
  // A Virtual handle: entry `index` of the virtual string table.
  static constexpr StringHandle FromVirtualIndex(int32_t index) {
    return StringHandle(0x80000000u | static_cast<uint32_t>(index));
  }

  // The stored value: kind and offset or index.
  constexpr uint32_t Value() const { return value_; }
  // The kind, from bits 29-31.
  constexpr StringKind Kind() const { return static_cast<StringKind>(value_ >> 29); }
  // The #Strings offset, or the virtual index.
  constexpr int32_t Offset() const { return static_cast<int32_t>(value_ & 0x1FFFFFFF); }
  // Whether the handle names a virtual string.
  constexpr bool IsVirtual() const { return (value_ & 0x80000000u) != 0; }

  // Compares the stored values.
  friend constexpr bool operator==(StringHandle, StringHandle) = default;

 private:
  uint32_t value_ = 0;
};

// A #Blob offset, or with bit 31 set a virtual blob: bits 0-7 the index
// into the virtual blob table, bits 8-23 a 16-bit parameter.
class BlobHandle {
 public:
  constexpr BlobHandle() = default;
  // The handle of this stored value.
  constexpr explicit BlobHandle(uint32_t value) : value_(value) {}
  // A handle at `offset` in #Blob.
  static constexpr BlobHandle FromOffset(int32_t offset) { return BlobHandle(static_cast<uint32_t>(offset)); }
  // A virtual blob: entry `index` of the virtual blob table, with `parameter`.
  static constexpr BlobHandle FromVirtualIndex(uint8_t index, uint16_t parameter) {
    return BlobHandle(0x80000000u | uint32_t{parameter} << 8 | index);
  }

  // The stored value.
  constexpr uint32_t Value() const { return value_; }
  // Whether the handle names a virtual blob.
  constexpr bool IsVirtual() const { return (value_ & 0x80000000u) != 0; }
  // The #Blob offset.
  constexpr int32_t Offset() const { return static_cast<int32_t>(value_); }
  // The virtual blob table index.
  constexpr uint8_t VirtualIndex() const { return static_cast<uint8_t>(value_ & 0xFF); }
  // The virtual blob's parameter.
  constexpr uint16_t VirtualParameter() const { return static_cast<uint16_t>((value_ >> 8) & 0xFFFF); }

  // Compares the stored values.
  friend constexpr bool operator==(BlobHandle, BlobHandle) = default;

 private:
  uint32_t value_ = 0;
};

// The coded index kinds of ECMA-335 II.24.2.6.
enum class CodedIndex : uint8_t {
  TypeDefOrRef,
  HasConstant,
  HasCustomAttribute,
  HasFieldMarshal,
  HasDeclSecurity,
  MemberRefParent,
  HasSemantics,
  MethodDefOrRef,
  MemberForwarded,
  Implementation,
  CustomAttributeType,
  ResolutionScope,
  TypeOrMethodDef,
  HasCustomDebugInformation,
};
// The number of coded index kinds.
inline constexpr size_t kCodedIndexKindCount = static_cast<size_t>(CodedIndex::HasCustomDebugInformation) + 1;

// DecodeCodedIndex is in TableLayout.h, with the coded-index descriptions.

namespace HasCustomAttributeTag {
// The stored HasCustomAttribute value that names `handle`, or 0 for a table
// that cannot carry attributes.
uint32_t ConvertToTag(EntityHandle handle);
}  // namespace HasCustomAttributeTag

// The table's name as failure messages give it; empty for numbers without one.
std::string_view TableName(int table_number);

}  // namespace tarvel

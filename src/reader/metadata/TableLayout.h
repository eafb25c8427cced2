#pragma once

// The column description of every metadata table (ECMA-335 II.22 and the
// Portable PDB tables), kept as data so one generic layout step serves all
// tables, and the names a consumer reads rows by: NamedColumn finds a
// column by its name at compile time, and TableReader::ReadFixed and its
// kin read it. The width rules of II.24.2.6 and the layout step are in
// tarvel::detail.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "reader/metadata/Handles.h"
#include "reader/metadata/MetadataThrow.h"

namespace tarvel {

// The row count of every table, by table number, as the table stream
// header stores it (0 for tables the image lacks).
using RowCounts = std::array<uint32_t, kTableCount>;

namespace detail {
// HeapSizes bits of the table stream header.
inline constexpr uint8_t kLargeStringHeap = 0x01;
inline constexpr uint8_t kLargeGuidHeap = 0x02;
inline constexpr uint8_t kLargeBlobHeap = 0x04;
inline constexpr uint8_t kExtraData = 0x40;
}  // namespace detail

// What a column holds, which decides its width in an image.
enum class ColumnType : uint8_t {
  kFixed,           // argument: width in bytes
  kString,          // #Strings index
  kGuid,            // #GUID index
  kBlob,            // #Blob index
  kSimple,          // argument: table number of the row it names
  kList,            // argument: table number; widened by that table's pointer table
  kCoded,           // argument: CodedIndex
  kCombinedSimple,  // kSimple, counted with the external (#Pdb) row counts
  kCombinedCoded,   // kCoded, counted with the external (#Pdb) row counts
};

// One column of a table's description.
struct ColumnDescription {
  ColumnType type;        // what the column holds
  uint8_t argument;       // the width, table number or CodedIndex its type needs, else 0
  std::string_view name;  // the column's ECMA-335 (or Portable PDB) name
};

// How the reader treats the order of a table's rows.
enum class SortRule : uint8_t {
  kNone,          // no order is asked for
  kTested,        // unless the header marks it sorted, out of sort-column order raises TableNotSorted
  kPointerTable,  // unless marked sorted or in order, enumerated in sort-column order through a pointer table
  kDeclared,      // rows not marked sorted in the header raise TableNotSorted
  kAlwaysEmpty,   // no order is asked for; ECMA-335 says the table holds no rows
};

// The most columns of any table (Assembly and AssemblyRef have 9).
inline constexpr int kMaxColumns = 9;

// One column of a table's rows, by its position in the table's description.
// Named columns are made by NamedColumn, which finds the name in the
// descriptions at compile time; a position from elsewhere (a loop over a
// description's columns) is spelled TableColumn{position}.
struct TableColumn {
  int32_t index;  // the column's position in its table's description, from 0
};

// One table's name, columns and row order.
struct TableDescription {
  std::string_view name;                               // the table's ECMA-335 (or Portable PDB) name
  int32_t column_count;                                // the columns in use at the front of `columns`
  std::array<ColumnDescription, kMaxColumns> columns;  // the columns in row order
  SortRule sort;                                       // how the row order is treated
  TableColumn sort_column;                             // for kTested and kPointerTable
};

// The helpers that spell the descriptions below.
namespace detail::table_layout {

using T = TableIndex;
using C = ColumnType;
using CI = CodedIndex;
using S = SortRule;

constexpr uint8_t N(TableIndex table) { return static_cast<uint8_t>(table); }
constexpr ColumnDescription Fixed(uint8_t width, std::string_view name) { return {C::kFixed, width, name}; }
constexpr ColumnDescription Str(std::string_view name) { return {C::kString, 0, name}; }
constexpr ColumnDescription Guid(std::string_view name) { return {C::kGuid, 0, name}; }
constexpr ColumnDescription Blob(std::string_view name) { return {C::kBlob, 0, name}; }
constexpr ColumnDescription Row(TableIndex table, std::string_view name) { return {C::kSimple, N(table), name}; }
constexpr ColumnDescription List(TableIndex table, std::string_view name) { return {C::kList, N(table), name}; }
constexpr ColumnDescription Coded(CodedIndex kind, std::string_view name) {
  return {C::kCoded, static_cast<uint8_t>(kind), name};
}
constexpr ColumnDescription CombinedRow(TableIndex table, std::string_view name) {
  return {C::kCombinedSimple, N(table), name};
}
constexpr ColumnDescription CombinedCoded(CodedIndex kind, std::string_view name) {
  return {C::kCombinedCoded, static_cast<uint8_t>(kind), name};
}

// The position of the column called `name` in `layout`; a name the table
// does not have is no constant expression, so a misspelt name fails to
// compile.
constexpr int32_t ColumnPosition(const TableDescription& layout, std::string_view name) {
  for (int32_t column = 0; column < layout.column_count; ++column) {
    if (layout.columns[static_cast<size_t>(column)].name == name) return column;
  }
  throw "the table has no column of this name";
}

constexpr std::array<TableDescription, kTableCount> MakeTableDescriptions() {
  std::array<TableDescription, kTableCount> layouts{};
  auto set = [&layouts](TableIndex table, std::string_view name, std::initializer_list<ColumnDescription> columns,
                        SortRule sort = S::kNone, std::string_view sort_column = {}) {
    TableDescription& layout = layouts[static_cast<size_t>(N(table))];
    layout.name = name;
    layout.column_count = static_cast<int32_t>(columns.size());
    size_t i = 0;
    for (const ColumnDescription& column : columns) layout.columns[i++] = column;
    layout.sort = sort;
    layout.sort_column = TableColumn{sort_column.empty() ? 0 : ColumnPosition(layout, sort_column)};
  };
  set(T::Module, "Module", {Fixed(2, "Generation"), Str("Name"), Guid("Mvid"), Guid("EncId"), Guid("EncBaseId")});
  set(T::TypeRef, "TypeRef", {Coded(CI::ResolutionScope, "ResolutionScope"), Str("TypeName"), Str("TypeNamespace")});
  set(T::TypeDef, "TypeDef",
      {Fixed(4, "Flags"), Str("TypeName"), Str("TypeNamespace"), Coded(CI::TypeDefOrRef, "Extends"),
       List(T::Field, "FieldList"), List(T::MethodDef, "MethodList")});
  set(T::FieldPtr, "FieldPtr", {Row(T::Field, "Field")});
  set(T::Field, "Field", {Fixed(2, "Flags"), Str("Name"), Blob("Signature")});
  set(T::MethodPtr, "MethodPtr", {Row(T::MethodDef, "Method")});
  set(T::MethodDef, "MethodDef",
      {Fixed(4, "RVA"), Fixed(2, "ImplFlags"), Fixed(2, "Flags"), Str("Name"), Blob("Signature"),
       List(T::Param, "ParamList")});
  set(T::ParamPtr, "ParamPtr", {Row(T::Param, "Param")});
  set(T::Param, "Param", {Fixed(2, "Flags"), Fixed(2, "Sequence"), Str("Name")});
  set(T::InterfaceImpl, "InterfaceImpl", {Row(T::TypeDef, "Class"), Coded(CI::TypeDefOrRef, "Interface")}, S::kTested,
      "Class");
  set(T::MemberRef, "MemberRef", {Coded(CI::MemberRefParent, "Class"), Str("Name"), Blob("Signature")});
  // Type byte and one padding byte.
  set(T::Constant, "Constant", {Fixed(1, "Type"), Fixed(1, "Padding"), Coded(CI::HasConstant, "Parent"), Blob("Value")},
      S::kTested, "Parent");
  set(T::CustomAttribute, "CustomAttribute",
      {Coded(CI::HasCustomAttribute, "Parent"), Coded(CI::CustomAttributeType, "Type"), Blob("Value")},
      S::kPointerTable, "Parent");
  set(T::FieldMarshal, "FieldMarshal", {Coded(CI::HasFieldMarshal, "Parent"), Blob("NativeType")}, S::kTested,
      "Parent");
  set(T::DeclSecurity, "DeclSecurity",
      {Fixed(2, "Action"), Coded(CI::HasDeclSecurity, "Parent"), Blob("PermissionSet")}, S::kTested, "Parent");
  set(T::ClassLayout, "ClassLayout", {Fixed(2, "PackingSize"), Fixed(4, "ClassSize"), Row(T::TypeDef, "Parent")},
      S::kTested, "Parent");
  set(T::FieldLayout, "FieldLayout", {Fixed(4, "Offset"), Row(T::Field, "Field")}, S::kTested, "Field");
  set(T::StandAloneSig, "StandAloneSig", {Blob("Signature")});
  set(T::EventMap, "EventMap", {Row(T::TypeDef, "Parent"), List(T::Event, "EventList")});
  set(T::EventPtr, "EventPtr", {Row(T::Event, "Event")});
  set(T::Event, "Event", {Fixed(2, "EventFlags"), Str("Name"), Coded(CI::TypeDefOrRef, "EventType")});
  set(T::PropertyMap, "PropertyMap", {Row(T::TypeDef, "Parent"), List(T::Property, "PropertyList")});
  set(T::PropertyPtr, "PropertyPtr", {Row(T::Property, "Property")});
  set(T::Property, "Property", {Fixed(2, "Flags"), Str("Name"), Blob("Type")});
  set(T::MethodSemantics, "MethodSemantics",
      {Fixed(2, "Semantics"), Row(T::MethodDef, "Method"), Coded(CI::HasSemantics, "Association")}, S::kTested,
      "Association");
  set(T::MethodImpl, "MethodImpl",
      {Row(T::TypeDef, "Class"), Coded(CI::MethodDefOrRef, "MethodBody"),
       Coded(CI::MethodDefOrRef, "MethodDeclaration")},
      S::kTested, "Class");
  set(T::ModuleRef, "ModuleRef", {Str("Name")});
  set(T::TypeSpec, "TypeSpec", {Blob("Signature")});
  set(T::ImplMap, "ImplMap",
      {Fixed(2, "MappingFlags"), Coded(CI::MemberForwarded, "MemberForwarded"), Str("ImportName"),
       Row(T::ModuleRef, "ImportScope")},
      S::kTested, "MemberForwarded");
  set(T::FieldRva, "FieldRva", {Fixed(4, "RVA"), Row(T::Field, "Field")}, S::kTested, "Field");
  set(T::EncLog, "EncLog", {Fixed(4, "Token"), Fixed(4, "FuncCode")});
  set(T::EncMap, "EncMap", {Fixed(4, "Token")});
  set(T::Assembly, "Assembly",
      {Fixed(4, "HashAlgId"), Fixed(2, "MajorVersion"), Fixed(2, "MinorVersion"), Fixed(2, "BuildNumber"),
       Fixed(2, "RevisionNumber"), Fixed(4, "Flags"), Blob("PublicKey"), Str("Name"), Str("Culture")});
  set(T::AssemblyProcessor, "AssemblyProcessor", {Fixed(4, "Processor")}, S::kAlwaysEmpty);
  set(T::AssemblyOS, "AssemblyOS", {Fixed(4, "OSPlatformID"), Fixed(4, "OSMajorVersion"), Fixed(4, "OSMinorVersion")},
      S::kAlwaysEmpty);
  set(T::AssemblyRef, "AssemblyRef",
      {Fixed(2, "MajorVersion"), Fixed(2, "MinorVersion"), Fixed(2, "BuildNumber"), Fixed(2, "RevisionNumber"),
       Fixed(4, "Flags"), Blob("PublicKeyOrToken"), Str("Name"), Str("Culture"), Blob("HashValue")});
  set(T::AssemblyRefProcessor, "AssemblyRefProcessor", {Fixed(4, "Processor"), Row(T::AssemblyRef, "AssemblyRef")},
      S::kAlwaysEmpty);
  set(T::AssemblyRefOS, "AssemblyRefOS",
      {Fixed(4, "OSPlatformId"), Fixed(4, "OSMajorVersion"), Fixed(4, "OSMinorVersion"),
       Row(T::AssemblyRef, "AssemblyRef")},
      S::kAlwaysEmpty);
  set(T::File, "File", {Fixed(4, "Flags"), Str("Name"), Blob("HashValue")});
  set(T::ExportedType, "ExportedType",
      {Fixed(4, "Flags"), Fixed(4, "TypeDefId"), Str("TypeName"), Str("TypeNamespace"),
       Coded(CI::Implementation, "Implementation")});
  set(T::ManifestResource, "ManifestResource",
      {Fixed(4, "Offset"), Fixed(4, "Flags"), Str("Name"), Coded(CI::Implementation, "Implementation")});
  set(T::NestedClass, "NestedClass", {Row(T::TypeDef, "NestedClass"), Row(T::TypeDef, "EnclosingClass")}, S::kTested,
      "NestedClass");
  set(T::GenericParam, "GenericParam",
      {Fixed(2, "Number"), Fixed(2, "Flags"), Coded(CI::TypeOrMethodDef, "Owner"), Str("Name")}, S::kTested, "Owner");
  set(T::MethodSpec, "MethodSpec", {Coded(CI::MethodDefOrRef, "Method"), Blob("Instantiation")});
  set(T::GenericParamConstraint, "GenericParamConstraint",
      {Row(T::GenericParam, "Owner"), Coded(CI::TypeDefOrRef, "Constraint")}, S::kTested, "Owner");
  set(T::Document, "Document", {Blob("Name"), Guid("HashAlgorithm"), Blob("Hash"), Guid("Language")});
  set(T::MethodDebugInformation, "MethodDebugInformation", {Row(T::Document, "Document"), Blob("SequencePoints")});
  set(T::LocalScope, "LocalScope",
      {CombinedRow(T::MethodDef, "Method"), Row(T::ImportScope, "ImportScope"), Row(T::LocalVariable, "VariableList"),
       Row(T::LocalConstant, "ConstantList"), Fixed(4, "StartOffset"), Fixed(4, "Length")},
      S::kDeclared);
  set(T::LocalVariable, "LocalVariable", {Fixed(2, "Attributes"), Fixed(2, "Index"), Str("Name")});
  set(T::LocalConstant, "LocalConstant", {Str("Name"), Blob("Signature")});
  set(T::ImportScope, "ImportScope", {Row(T::ImportScope, "Parent"), Blob("Imports")});
  set(T::StateMachineMethod, "StateMachineMethod",
      {CombinedRow(T::MethodDef, "MoveNextMethod"), CombinedRow(T::MethodDef, "KickoffMethod")}, S::kDeclared);
  set(T::CustomDebugInformation, "CustomDebugInformation",
      {CombinedCoded(CI::HasCustomDebugInformation, "Parent"), Guid("Kind"), Blob("Value")}, S::kDeclared);
  return layouts;
}

}  // namespace detail::table_layout

// Every table's description, by table number (column_count 0 for numbers
// without a table).
inline constexpr std::array<TableDescription, kTableCount> kTableDescriptions =
    detail::table_layout::MakeTableDescriptions();

// The description of table `table_number`.
constexpr const TableDescription& GetTableDescription(int table_number) {
  return kTableDescriptions[static_cast<size_t>(table_number)];
}

// The column of `table` called `name`; only at compile time, so a name the
// table lacks is a build failure.
consteval TableColumn NamedColumn(TableIndex table, std::string_view name) {
  return TableColumn{detail::table_layout::ColumnPosition(GetTableDescription(static_cast<int>(table)), name)};
}

namespace detail {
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
}  // namespace detail

// The handle a stored coded index of `kind` names (a value read by
// TableReader::ReadTaggedReference). A tag that names no table, or a row
// above 0xFFFFFF, raises InvalidCodedIndex.
inline EntityHandle DecodeCodedIndex(CodedIndex kind, uint32_t value) {
  const detail::CodedIndexDescription& coded = detail::GetCodedIndexDescription(kind);
  const uint32_t tag = value & ((uint32_t{1} << coded.tag_bits) - 1);
  const uint32_t row = value >> coded.tag_bits;
  if (tag >= coded.tables.size() || coded.tables[tag] == detail::kNoTable || row > 0xFFFFFF) {
    detail::Throw::InvalidCodedIndex();
  }
  return EntityHandle(static_cast<TableIndex>(coded.tables[tag]), static_cast<int32_t>(row));
}

// The column widths and geometries of an image: the reader's own workings.
namespace detail {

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

}  // namespace detail
}  // namespace tarvel

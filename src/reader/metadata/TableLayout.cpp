/*
 * Works out how wide each column of the metadata tables is, where it starts in its row and how
 * long the row is. WidthRules turns the heap flags and row counts into ready coded index widths,
 * ComputeColumnWidth answers for one column from them, and LayOutColumns adds the answers up. When
 * HasOnlySmallIndexes holds, the result would equal the constant small-index geometries, which can
 * be used instead. The table lists that give the coded widths also supply the tags that
 * ConvertToTag writes.
 */
#include "reader/metadata/TableLayout.h"

#include <algorithm>
#include <cassert>

#include "reader/metadata/MetadataThrow.h"

namespace tarvel {

using detail::CodedIndexDescription;
using detail::GetCodedIndexDescription;
using detail::kNoTable;

namespace {

using detail::table_layout::N;
using T = TableIndex;
using C = ColumnType;

// In these lists an entry's position is its tag, so the order is part of the format: tag 1 of
// kTypeDefOrRef means TypeRef. Moving an entry would change the meaning of stored references.
constexpr uint8_t kTypeDefOrRef[] = {N(T::TypeDef), N(T::TypeRef), N(T::TypeSpec)};
constexpr uint8_t kHasConstant[] = {N(T::Field), N(T::Param), N(T::Property)};
// Shared by two lists so that their first 22 tags, 0 to 21, stay the same; the debug list goes on
// with Document at tag 22.
#define TARVEL_HAS_CUSTOM_ATTRIBUTE_TABLES                                                                       \
  N(T::MethodDef), N(T::Field), N(T::TypeRef), N(T::TypeDef), N(T::Param), N(T::InterfaceImpl), N(T::MemberRef), \
      N(T::Module), N(T::DeclSecurity), N(T::Property), N(T::Event), N(T::StandAloneSig), N(T::ModuleRef),       \
      N(T::TypeSpec), N(T::Assembly), N(T::AssemblyRef), N(T::File), N(T::ExportedType), N(T::ManifestResource), \
      N(T::GenericParam), N(T::GenericParamConstraint), N(T::MethodSpec)
constexpr uint8_t kHasCustomAttribute[] = {TARVEL_HAS_CUSTOM_ATTRIBUTE_TABLES};
constexpr uint8_t kHasCustomDebugInformation[] = {TARVEL_HAS_CUSTOM_ATTRIBUTE_TABLES,
                                                  N(T::Document),
                                                  N(T::LocalScope),
                                                  N(T::LocalVariable),
                                                  N(T::LocalConstant),
                                                  N(T::ImportScope)};
#undef TARVEL_HAS_CUSTOM_ATTRIBUTE_TABLES
constexpr uint8_t kHasFieldMarshal[] = {N(T::Field), N(T::Param)};
constexpr uint8_t kHasDeclSecurity[] = {N(T::TypeDef), N(T::MethodDef), N(T::Assembly)};
constexpr uint8_t kMemberRefParent[] = {N(T::TypeDef), N(T::TypeRef), N(T::ModuleRef), N(T::MethodDef), N(T::TypeSpec)};
constexpr uint8_t kHasSemantics[] = {N(T::Event), N(T::Property)};
constexpr uint8_t kMethodDefOrRef[] = {N(T::MethodDef), N(T::MemberRef)};
constexpr uint8_t kMemberForwarded[] = {N(T::Field), N(T::MethodDef)};
constexpr uint8_t kImplementation[] = {N(T::File), N(T::AssemblyRef), N(T::ExportedType)};
// The kNoTable entries hold the places of tags 0, 1 and 4, which keeps MethodDef at 2 and
// MemberRef at 3. The width computation skips them.
constexpr uint8_t kCustomAttributeType[] = {kNoTable, kNoTable, N(T::MethodDef), N(T::MemberRef), kNoTable};
constexpr uint8_t kResolutionScope[] = {N(T::Module), N(T::ModuleRef), N(T::AssemblyRef), N(T::TypeRef)};
constexpr uint8_t kTypeOrMethodDef[] = {N(T::TypeDef), N(T::MethodDef)};

}  // namespace

// In CodedIndex order.
constexpr CodedIndexDescription detail::kCodedIndexDescriptions[kCodedIndexKindCount] = {
    {2, kTypeDefOrRef},        {2, kHasConstant},
    {5, kHasCustomAttribute},  {1, kHasFieldMarshal},
    {2, kHasDeclSecurity},     {3, kMemberRefParent},
    {1, kHasSemantics},        {1, kMethodDefOrRef},
    {1, kMemberForwarded},     {2, kImplementation},
    {3, kCustomAttributeType}, {2, kResolutionScope},
    {1, kTypeOrMethodDef},     {5, kHasCustomDebugInformation},
};

namespace {

// Maps the table a list column names to the pointer table that can stand between the two, for the
// kList case of ComputeColumnWidth.
constexpr int PointerTableOf(int table_number) {
  switch (static_cast<TableIndex>(table_number)) {
    case T::Field:
      return N(T::FieldPtr);
    case T::MethodDef:
      return N(T::MethodPtr);
    case T::Param:
      return N(T::ParamPtr);
    case T::Event:
      return N(T::EventPtr);
    case T::Property:
      return N(T::PropertyPtr);
    default:
      // Only the list columns of these five tables have pointer tables.
      assert(false && "a list column names a table with a pointer table");
      // With asserts compiled out, the table stands for itself and the column gets that table's
      // plain index width.
      return table_number;
  }
}

// Row counts below this keep every coded index at 2 bytes: 2^(16 - the
// most tag bits of any kind).
constexpr uint32_t SmallestCodedIndexThreshold() {
  int32_t most_tag_bits = 0;
  for (const CodedIndexDescription& coded : detail::kCodedIndexDescriptions)
    most_tag_bits = std::max(most_tag_bits, coded.tag_bits);
  return uint32_t{1} << (16 - most_tag_bits);
}
// Fails the build if the widest tag stops being 5 bits: 2^(16 - 5) = 0x800.
static_assert(SmallestCodedIndexThreshold() == 0x800);

// Every table's geometry, given the width of each kind of column.
template <typename WidthOf>
constexpr detail::TableGeometries LayOutColumns(WidthOf width_of) {
  // Zeroed first, so column slots past a table's column_count read as 0.
  detail::TableGeometries geometries{};
  for (size_t table = 0; table < kTableDescriptions.size(); ++table) {
    const TableDescription& layout = kTableDescriptions[table];
    detail::TableGeometry& geometry = geometries[table];
    int32_t offset = 0;
    for (size_t column = 0; column < static_cast<size_t>(layout.column_count); ++column) {
      const int32_t width = width_of(layout.columns[column]);
      // The offset is stored before this column's width is added, so widths 2, 2 and 4 give
      // offsets 0, 2 and 4 and a row size of 8.
      geometry.column_offsets[column] = static_cast<uint8_t>(offset);
      geometry.column_widths[column] = static_cast<uint8_t>(width);
      offset += width;
    }
    geometry.row_size = static_cast<uint8_t>(offset);
  }
  return geometries;
}

// With every index 4 bytes wide the longest row is 28 bytes: it fits the
// geometry's bytes, and 0xFFFFFF rows of it stay below 2^31 bytes.
constexpr int32_t WidestRowSize() {
  // A fixed column carries its byte size in `argument`; for other types that field names a table
  // or a coded index kind, so it must not be taken as a width.
  const detail::TableGeometries widest = LayOutColumns(
      [](const ColumnDescription& column) { return column.type == C::kFixed ? int32_t{column.argument} : 4; });
  int32_t longest = 0;
  for (const detail::TableGeometry& geometry : widest) longest = std::max(longest, int32_t{geometry.row_size});
  return longest;
}
static_assert(WidestRowSize() == 28);

// Laid out at compile time with 2 bytes for each heap, table and coded index. It fits an image
// only when HasOnlySmallIndexes is true for it.
constexpr detail::TableGeometries kSmallIndexTableGeometries = LayOutColumns(
    [](const ColumnDescription& column) { return column.type == C::kFixed ? int32_t{column.argument} : 2; });

int32_t SimpleIndexWidth(const RowCounts& row_counts, int table_number, bool has_jtd_stream) {
  // Row numbers start at 1, so 0xFFFF rows still fit 2 bytes and 0x10000 rows need 4. A "#JTD"
  // stream forces 4 bytes whatever the count.
  return row_counts[static_cast<size_t>(table_number)] < 0x10000 && !has_jtd_stream ? 2 : 4;
}

int32_t CodedIndexWidth(CodedIndex kind, const RowCounts& row_counts, bool has_jtd_stream) {
  if (has_jtd_stream) return 4;
  const CodedIndexDescription& coded = GetCodedIndexDescription(kind);
  // The tag takes its bits out of the 16: with 2 tag bits, 14 are left for the row number, so a
  // target table of 0x4000 rows makes the index 4 bytes wide.
  return detail::ComputeCodedTokenSize(uint32_t{1} << (16 - coded.tag_bits), row_counts, coded.tables);
}

}  // namespace

std::string_view TableName(int table_number) {
  // Tested before the lookup, so a number outside the known tables gives an empty name instead of
  // an index out of range.
  if (table_number < 0 || table_number >= kTableCount) return {};
  return GetTableDescription(table_number).name;
}

namespace detail {

int32_t ComputeCodedTokenSize(uint32_t threshold, const RowCounts& row_counts, std::span<const uint8_t> tables) {
  for (uint8_t table : tables) {
    // kNoTable is not a table number, so it must be ruled out before it is used as an index. One
    // table at the threshold is enough to widen the index for all of them.
    if (table != kNoTable && row_counts[table] >= threshold) return 4;
  }
  return 2;
}

RowCounts CombineRowCounts(const RowCounts& row_counts, const RowCounts& external_row_counts, int first_local_table) {
  RowCounts combined{};
  for (size_t i = 0; i < combined.size(); ++i) {
    // Tables numbered below first_local_table take the external count and the rest the image's
    // own; with first_local_table 0 the result is a plain copy of row_counts.
    combined[i] = static_cast<int>(i) < first_local_table ? external_row_counts[i] : row_counts[i];
  }
  return combined;
}

// Only the addresses of the two count arrays are kept, and ComputeColumnWidth reads through them
// later, so both arrays must outlive this object. The coded widths are computed once here because
// many columns share a kind.
WidthRules::WidthRules(uint8_t heap_sizes_flags, bool jtd, const RowCounts& counts, const RowCounts& combined)
    : heap_sizes(heap_sizes_flags), has_jtd_stream(jtd), row_counts(&counts), combined_row_counts(&combined) {
  for (size_t kind = 0; kind < kCodedIndexKindCount; ++kind) {
    coded_widths[kind] = CodedIndexWidth(static_cast<CodedIndex>(kind), counts, jtd);
  }
  // Without a "#Pdb" stream the combined counts are the image's own.
  if (combined == counts) {
    combined_coded_widths = coded_widths;
    return;
  }
  for (size_t kind = 0; kind < kCodedIndexKindCount; ++kind) {
    combined_coded_widths[kind] = CodedIndexWidth(static_cast<CodedIndex>(kind), combined, jtd);
  }
}

int32_t ComputeColumnWidth(const ColumnDescription& column, const WidthRules& rules) {
  switch (column.type) {
    case C::kFixed:
      return column.argument;
    case C::kString:
      return (rules.heap_sizes & kLargeStringHeap) != 0 ? 4 : 2;
    case C::kGuid:
      return (rules.heap_sizes & kLargeGuidHeap) != 0 ? 4 : 2;
    case C::kBlob:
      return (rules.heap_sizes & kLargeBlobHeap) != 0 ? 4 : 2;
    case C::kSimple:
      return SimpleIndexWidth(*rules.row_counts, column.argument, rules.has_jtd_stream);
    case C::kList: {
      const int pointer_table = PointerTableOf(column.argument);
      // The column may hold rows of the pointer table or of the target table, so it is as wide as
      // the larger of the two needs: 0x10000 rows in FieldPtr make it 4 bytes even when Field is
      // small.
      if (SimpleIndexWidth(*rules.row_counts, pointer_table, rules.has_jtd_stream) == 4) return 4;
      return SimpleIndexWidth(*rules.row_counts, column.argument, rules.has_jtd_stream);
    }
    case C::kCoded:
      return rules.coded_widths[static_cast<size_t>(column.argument)];
    case C::kCombinedSimple:
      return SimpleIndexWidth(*rules.combined_row_counts, column.argument, rules.has_jtd_stream);
    case C::kCombinedCoded:
      return rules.combined_coded_widths[static_cast<size_t>(column.argument)];
  }
  // Each case above returns, so only a type value without a case gets here.
  return 0;
}

TableGeometries ComputeTableGeometries(const WidthRules& rules) {
  return LayOutColumns([&rules](const ColumnDescription& column) { return ComputeColumnWidth(column, rules); });
}

bool HasOnlySmallIndexes(uint8_t heap_sizes, bool has_jtd_stream, const RowCounts& row_counts,
                         const RowCounts& combined_row_counts) {
  // One large heap or a "#JTD" stream already widens some column, whatever the row counts are.
  if ((heap_sizes & (kLargeStringHeap | kLargeGuidHeap | kLargeBlobHeap)) != 0 || has_jtd_stream) return false;
  // The threshold is a power of two, so the OR of all counts stays below it
  // exactly when every count does.
  uint32_t all_counts = 0;
  for (uint32_t count : row_counts) all_counts |= count;
  // Without a "#Pdb" stream the combined counts are the image's own.
  if (&combined_row_counts != &row_counts) {
    // Addresses are compared, not contents: equal counts in two separate arrays only cost a second
    // pass, as OR-ing the same bits again changes nothing.
    for (uint32_t count : combined_row_counts) all_counts |= count;
  }
  // Counts 0x700 and 0x0FF combine to 0x7FF and pass, while a count of 0x800 or more sets bit 11
  // or a higher one and fails. Below 0x800 the simple indexes, whose limit is 0x10000, are small
  // as well.
  return all_counts < SmallestCodedIndexThreshold();
}

const TableGeometries& SmallIndexTableGeometries() { return kSmallIndexTableGeometries; }

}  // namespace detail

namespace HasCustomAttributeTag {

// Searches the list for the handle's table and puts the row number above the 5 tag bits: TypeDef
// is entry 3, so its row 3 becomes 3 << 5 | 3 = 99. A handle of a kind not in the list gives 0.
uint32_t ConvertToTag(EntityHandle handle) {
  const auto table = static_cast<uint8_t>(TableNumber(handle.Kind()));
  for (uint32_t tag = 0; tag < std::size(kHasCustomAttribute); ++tag) {
    if (kHasCustomAttribute[tag] == table) return static_cast<uint32_t>(handle.RowId()) << 5 | tag;
  }
  return 0;
}

}  // namespace HasCustomAttributeTag

}  // namespace tarvel

/*
 * Defines the out-of-line parts of the table readers. Single-cell getters go through the shared
 * TableReader, which applies the image's column widths and bounds test, then turn the raw number
 * into a handle. The lookups work in the opposite direction, from a method or parent to rows, and
 * convert zero-based search results to numbers counted from 1.
 */
#include "reader/metadata/TableReader.h"

#include <cassert>

#include "reader/metadata/ColumnSearches.h"
#include "reader/pe/Throw.h"

namespace tarvel {

const std::array<TableReader, kTableCount>& detail::SmallIndexTableReaders() {
  static const std::array<TableReader, kTableCount> kReaders = [] {
    std::array<TableReader, kTableCount> made;
    for (size_t table = 0; table < made.size(); ++table) {
      // Only the geometry is filled in, so a copy needs just TableReader::Place to become usable;
      // Reset would overwrite the geometry as well.
      made[table] = TableReader(MemoryBlock(), 0, detail::SmallIndexTableGeometries()[table]);
    }
    return made;
  }();
  return kReaders;
}

namespace {

StringHandle StringAt(const TableReader& table, int32_t row, TableColumn column) {
  return StringHandle::FromOffset(table.ReadHeapReference(row, column));
}

BlobHandle BlobAt(const TableReader& table, int32_t row, TableColumn column) {
  return BlobHandle::FromOffset(table.ReadHeapReference(row, column));
}

}  // namespace

// The cell holds tag and row packed together: with the 2-bit ResolutionScope tag, 0x0E splits into
// tag 2 (AssemblyRef) and row 3.
EntityHandle TypeRefTableReader::GetResolutionScope(int32_t row) const {
  return DecodeCodedIndex(CodedIndex::ResolutionScope, table_->ReadTaggedReference(row, kResolutionScope));
}
StringHandle TypeRefTableReader::GetNamespace(int32_t row) const { return StringAt(*table_, row, kTypeNamespace); }

uint32_t TypeDefTableReader::GetFlags(int32_t row) const { return table_->ReadFixed(row, kFlags); }
StringHandle TypeDefTableReader::GetName(int32_t row) const { return StringAt(*table_, row, kTypeName); }
StringHandle TypeDefTableReader::GetNamespace(int32_t row) const { return StringAt(*table_, row, kTypeNamespace); }
int32_t TypeDefTableReader::GetMethodStart(int32_t row) const { return table_->ReadReference(row, kMethodList); }

int32_t TypeDefTableReader::FindTypeContainingMethod(int32_t method_row, int32_t method_count) const {
  const int32_t type_count = NumberOfRows();
  const int32_t slot = BinarySearchForSlot(*table_, kMethodList, static_cast<uint32_t>(method_row));
  if (slot == -1) return 0;
  int32_t row = slot + 1;
  // Past the last start there is no next type to bound the list, so method_count decides whether
  // the last type owns the method.
  if (row > type_count) return method_row <= method_count ? type_count : 0;
  // Of several types whose lists start at this method, the last owns it.
  if (GetMethodStart(row) == method_row) {
    while (row < type_count && GetMethodStart(row + 1) == method_row) ++row;
  }
  return row;
}

// MethodPtr declares no sort order, hence the linear search; adding 1 turns a zero-based hit into
// a row number and a miss of -1 into 0.
int32_t MethodPtrTableReader::GetRowIdForMethodDefRow(int32_t method_row) const {
  return 1 + LinearSearchReference(*table_, kMethod, static_cast<uint32_t>(method_row));
}

StringHandle MemberRefTableReader::GetName(int32_t row) const { return StringAt(*table_, row, kName); }
BlobHandle MemberRefTableReader::GetSignature(int32_t row) const { return BlobAt(*table_, row, kSignature); }

BlobHandle TypeSpecTableReader::GetSignature(int32_t row) const { return BlobAt(*table_, row, kSignature); }

EntityHandle CustomAttributeTableReader::GetParent(int32_t row) const {
  return DecodeCodedIndex(CodedIndex::HasCustomAttribute, table_->ReadTaggedReference(row, kParent));
}
BlobHandle CustomAttributeTableReader::GetValue(int32_t row) const { return BlobAt(*table_, row, kValue); }

void CustomAttributeTableReader::GetAttributeRange(EntityHandle parent, int32_t& first, int32_t& last) const {
  // The parent is encoded the way the column stores it, so the search compares raw values without
  // decoding each row.
  const uint32_t key = HasCustomAttributeTag::ConvertToTag(parent);
  int32_t found_first = -1;
  int32_t found_last = -1;
  BinarySearchReferenceRange(*table_, kParent, key, found_first, found_last);
  if (found_first == -1) {
    // An empty range with last below first makes a loop from first to last run zero times.
    first = 1;
    last = 0;
    return;
  }
  // Found indexes 4 and 6 become positions 5 to 7, which RowAtPosition maps to rows.
  first = found_first + 1;
  last = found_last + 1;
}

// Row 1 is read without consulting NumberOfRows, so a table with no stored rows raises OutOfBounds
// instead of giving version 0.0.0.0. The four columns are 2 bytes wide, so the casts lose nothing.
Version AssemblyTableReader::GetVersion() const {
  return Version{static_cast<uint16_t>(table_->ReadFixed(1, kMajorVersion)),
                 static_cast<uint16_t>(table_->ReadFixed(1, kMinorVersion)),
                 static_cast<uint16_t>(table_->ReadFixed(1, kBuildNumber)),
                 static_cast<uint16_t>(table_->ReadFixed(1, kRevisionNumber))};
}

BlobHandle AssemblyTableReader::GetPublicKey() const { return BlobAt(*table_, 1, kPublicKey); }

StringHandle AssemblyRefTableReader::GetName(int32_t row) const { return StringAt(*table_, row, kName); }

}  // namespace tarvel

/*
 * Reads named columns through typed views over a shared TableReader, whose bounds test raises
 * OutOfBounds before any byte of a cell is loaded. Row numbers count from 1, while the searches
 * run over the raw block and report slots counted from 0, so each search result is shifted by one
 * before it leaves. Heap columns become string or blob handles, coded columns go through
 * DecodeCodedIndex, and the custom attribute search also follows the pointer table when the stored
 * rows are not in parent order.
 */
#include "reader/metadata/TableReader.h"

#include <cassert>

#include "reader/metadata/ColumnSearches.h"
#include "reader/pe/Throw.h"

namespace tarvel {

// The readers hold geometry with an empty block and a row count of 0, so a copy needs Place with
// its rows before a cell can be read. The function-local static is built on the first call,
// thread-safely.
const std::array<TableReader, kTableCount>& SmallIndexTableReaders() {
  static const std::array<TableReader, kTableCount> readers = [] {
    std::array<TableReader, kTableCount> made;
    for (size_t table = 0; table < made.size(); ++table) {
      made[table] = TableReader(MemoryBlock(), 0, SmallIndexTableGeometries()[table]);
    }
    return made;
  }();
  return readers;
}

namespace {

// Column numbers of the columns read below.
constexpr int32_t kTypeRefResolutionScope = 0, kTypeRefNamespace = 2;  // TypeName: kNameColumn
constexpr int32_t kTypeDefFlags = 0, kTypeDefName = 1, kTypeDefNamespace = 2, kTypeDefMethodList = 5;
constexpr int32_t kMethodPtrMethod = 0;
constexpr int32_t kMemberRefName = 1, kMemberRefSignature = 2;  // Class: kClassColumn
constexpr int32_t kTypeSpecSignature = 0;
constexpr int32_t kCustomAttributeParent = 0, kCustomAttributeValue = 2;  // Type: kTypeColumn
constexpr int32_t kAssemblyMajorVersion = 1, kAssemblyPublicKey = 6;
// Column numbers belong to their table: 6 is the name here but the public key in Assembly, which
// starts with a hash algorithm column.
constexpr int32_t kAssemblyRefName = 6;

StringHandle StringAt(const TableReader& table, int32_t row, int32_t column) {
  return StringHandle::FromOffset(table.ReadHeapReference(row, column));
}

BlobHandle BlobAt(const TableReader& table, int32_t row, int32_t column) {
  return BlobHandle::FromOffset(table.ReadHeapReference(row, column));
}

}  // namespace

// A ResolutionScope keeps its tag in the low two bits: a stored 0x0A is tag 2, AssemblyRef, and
// row 2.
EntityHandle TypeRefTableReader::GetResolutionScope(int32_t row) const {
  return DecodeCodedIndex(CodedIndex::ResolutionScope, table_->ReadTaggedReference(row, kTypeRefResolutionScope));
}
StringHandle TypeRefTableReader::GetNamespace(int32_t row) const { return StringAt(*table_, row, kTypeRefNamespace); }

uint32_t TypeDefTableReader::GetFlags(int32_t row) const { return table_->ReadFixed(row, kTypeDefFlags); }
StringHandle TypeDefTableReader::GetName(int32_t row) const { return StringAt(*table_, row, kTypeDefName); }
StringHandle TypeDefTableReader::GetNamespace(int32_t row) const { return StringAt(*table_, row, kTypeDefNamespace); }
// The start of a type without methods equals that of the next type, so equal starts in
// neighbouring rows are normal.
int32_t TypeDefTableReader::GetMethodStart(int32_t row) const { return table_->ReadReference(row, kTypeDefMethodList); }

// Searches the method list column, whose starts ascend with the type row. With starts 1, 3, 3, 5
// and method 3, row 2 has an empty list, so the walk over equal starts ends at row 3.
int32_t TypeDefTableReader::FindTypeContainingMethod(int32_t method_row, int32_t method_count) const {
  const int32_t type_count = NumberOfRows();
  const int32_t slot =
      BinarySearchForSlot(table_->Block(), type_count, table_->RowSize(), table_->ColumnOffset(kTypeDefMethodList),
                          static_cast<uint32_t>(method_row), table_->IsSmall(kTypeDefMethodList));
  if (slot == -1) return 0;
  int32_t row = slot + 1;
  // The last type has no following start to end its list, so method_count bounds it: with 5 types
  // and 40 methods, slot 5 gives row 6, and method 40 yields type 5 while 41 yields 0.
  if (row > type_count) return method_row <= method_count ? type_count : 0;
  // Of several types whose lists start at this method, the last owns it.
  if (GetMethodStart(row) == method_row) {
    while (row < type_count && GetMethodStart(row + 1) == method_row) ++row;
  }
  return row;
}

// The MethodPtr column need not ascend, hence a linear search. Adding 1 turns a slot into a row
// and a miss of -1 into 0.
int32_t MethodPtrTableReader::GetRowIdForMethodDefRow(int32_t method_row) const {
  return 1 + LinearSearchReference(table_->Block(), table_->RowSize(), table_->ColumnOffset(kMethodPtrMethod),
                                   static_cast<uint32_t>(method_row), table_->IsSmall(kMethodPtrMethod));
}

StringHandle MemberRefTableReader::GetName(int32_t row) const { return StringAt(*table_, row, kMemberRefName); }
BlobHandle MemberRefTableReader::GetSignature(int32_t row) const { return BlobAt(*table_, row, kMemberRefSignature); }

BlobHandle TypeSpecTableReader::GetSignature(int32_t row) const { return BlobAt(*table_, row, kTypeSpecSignature); }

EntityHandle CustomAttributeTableReader::GetParent(int32_t row) const {
  return DecodeCodedIndex(CodedIndex::HasCustomAttribute, table_->ReadTaggedReference(row, kCustomAttributeParent));
}
BlobHandle CustomAttributeTableReader::GetValue(int32_t row) const {
  return BlobAt(*table_, row, kCustomAttributeValue);
}

// The results are enumeration positions, which equal row numbers while the pointer table is empty;
// otherwise RowAtPosition must translate them. Slots 4 to 6 become positions 5 to 7.
void CustomAttributeTableReader::GetAttributeRange(EntityHandle parent, int32_t& first, int32_t& last) const {
  const uint32_t key = HasCustomAttributeTag::ConvertToTag(parent);
  const TableReader& table = *table_;
  const int32_t offset = table.ColumnOffset(kCustomAttributeParent);
  const bool small = table.IsSmall(kCustomAttributeParent);
  int32_t found_first = -1;
  int32_t found_last = -1;
  if (table.PointerTable().empty()) {
    BinarySearchReferenceRange(table.Block(), NumberOfRows(), table.RowSize(), offset, key, small, found_first,
                               found_last);
  } else {
    BinarySearchReferenceRange(table.Block(), table.PointerTable(), table.RowSize(), offset, key, small, found_first,
                               found_last);
  }
  if (found_first == -1) {
    // The range (1, 0) makes a loop from first to last run zero times.
    first = 1;
    last = 0;
    return;
  }
  first = found_first + 1;
  last = found_last + 1;
}

// The four parts are neighbouring columns of row 1. An image without an Assembly row raises
// OutOfBounds here.
Version AssemblyTableReader::GetVersion() const {
  return Version{static_cast<uint16_t>(table_->ReadFixed(1, kAssemblyMajorVersion)),
                 static_cast<uint16_t>(table_->ReadFixed(1, kAssemblyMajorVersion + 1)),
                 static_cast<uint16_t>(table_->ReadFixed(1, kAssemblyMajorVersion + 2)),
                 static_cast<uint16_t>(table_->ReadFixed(1, kAssemblyMajorVersion + 3))};
}

BlobHandle AssemblyTableReader::GetPublicKey() const { return BlobAt(*table_, 1, kAssemblyPublicKey); }

StringHandle AssemblyRefTableReader::GetName(int32_t row) const { return StringAt(*table_, row, kAssemblyRefName); }

}  // namespace tarvel

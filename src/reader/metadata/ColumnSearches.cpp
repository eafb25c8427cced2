/*
 * Finds rows by the value of a reference column, and builds the sorted order such a search needs
 * when the rows are not stored in it. The halving searches trust their input to be ascending and
 * do not test it; the ordering check and the linear search work on rows as stored. For an unsorted
 * column, BuildPtrTable reads the keys once and sorts 1-based row numbers by them. SortedColumn
 * then reads through a table's pointer table when there is one, so its results are positions in
 * that order, not row numbers.
 */
#include "reader/metadata/ColumnSearches.h"

#include <bit>
#include <utility>

#include "reader/metadata/MetadataReads.h"

namespace tarvel {

namespace Throw = detail::Throw;

namespace {

// A row's cell as an offset into the table's block (TableReader's
// ColumnOffset is the column's offset within a row); a row before the first,
// or one beyond any block, fails the bounds test.
int32_t CellBlockOffset(int32_t row, int32_t row_size, int32_t column_offset) {
  // Computed in 64 bits, so that a large row is caught by the range test before the cast narrows
  // it.
  const int64_t offset = detail::CellOffset(row, row_size, column_offset);
  if (offset < 0 || offset > INT32_MAX) Throw::OutOfBounds();
  return static_cast<int32_t>(offset);
}

// A column searched in sorted order: by row, or through a pointer table
// whose entries (1-based rows) give the order.
class SortedColumn {
 public:
  SortedColumn(const TableReader& table, TableColumn column)
      : block_(table.Block()),
        row_size_(table.RowSize()),
        column_offset_(table.ColumnOffset(column)),
        small_(table.IsSmall(column)),
        pointer_table_(table.PointerTable()),
        count_(pointer_table_.empty() ? table.NumberOfRows() : static_cast<int32_t>(pointer_table_.size())) {}

  uint32_t ValueAt(int32_t index) const {
    // Pointer entries are 1-based and cells are addressed from row 0, so an entry of 5 reads row
    // 4.
    const int32_t row = pointer_table_.empty() ? index : pointer_table_[static_cast<size_t>(index)] - 1;
    return detail::PeekTaggedReference(block_, CellBlockOffset(row, row_size_, column_offset_), small_);
  }

  // The index the halving meets first among those holding `value`, or -1.
  int32_t Find(uint32_t value) const {
    // With no rows `high` starts at -1 and the loop is skipped. Among equal values the hit need
    // not be the first: for 1, 3, 3, 3, 5 a search for 3 returns index 2.
    int32_t low = 0;
    int32_t high = count_ - 1;
    while (low <= high) {
      const int32_t middle = (low + high) / 2;
      const uint32_t middle_value = ValueAt(middle);
      if (value > middle_value) {
        low = middle + 1;
      } else if (value < middle_value) {
        high = middle - 1;
      } else {
        return middle;
      }
    }
    return -1;
  }

  // Widens the hit from Find in both directions over equal neighbours, which sorted order keeps
  // adjacent. Both ends are inclusive: for 1, 3, 3, 3, 5 and value 3, the hit at 2 grows to 1
  // through 3.
  void FindRange(uint32_t value, int32_t& first, int32_t& last) const {
    const int32_t found = Find(value);
    if (found == -1) {
      first = last = -1;
      return;
    }
    first = found;
    while (first > 0 && ValueAt(first - 1) == value) --first;
    last = found;
    while (last + 1 < count_ && ValueAt(last + 1) == value) ++last;
  }

 private:
  // Held by reference, so the block must outlive this object; the searches below use it only as a
  // temporary within one call.
  const MemoryBlock& block_;
  int32_t row_size_;
  int32_t column_offset_;
  bool small_;
  std::span<const int32_t> pointer_table_;  // empty: rows in stored order
  int32_t count_;
};

// Orders pointer-table entries by the keys of the rows they name, with the
// introspective sort whose steps fix the order of equal keys.
class PointerTableSorter {
 public:
  PointerTableSorter(std::vector<int32_t>& entries, const std::vector<uint32_t>& keys)
      : entries_(entries), keys_(keys) {}

  void Sort() {
    const auto size = static_cast<int32_t>(entries_.size());
    if (size < 2) return;
    const auto floor_log2 = static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(size))) - 1;
    // The limit caps how deep partitioning may go before heap sort takes over. For 20 entries the
    // bit width is 5, so floor_log2 is 4 and the limit is 10.
    SortPartition(0, size, 2 * (floor_log2 + 1));
  }

 private:
  uint32_t KeyAt(int32_t position) const {
    // Only the entries move during the sort. The keys stay in row order, so a key is always looked
    // up through the row its entry names.
    return keys_[static_cast<size_t>(entries_[static_cast<size_t>(position)] - 1)];
  }
  int32_t& EntryAt(int32_t position) { return entries_[static_cast<size_t>(position)]; }
  void Swap(int32_t a, int32_t b) { std::swap(EntryAt(a), EntryAt(b)); }
  void Order(int32_t a, int32_t b) {
    // Equal keys are not swapped. Changing this comparison would change the order of rows with
    // equal keys.
    if (a != b && KeyAt(a) > KeyAt(b)) Swap(a, b);
  }

  // Recurses into the part right of the pivot and loops on the left part, excluding the pivot from
  // both. Partitions of 16 or fewer entries are finished directly, so Partition always gets at
  // least 17.
  void SortPartition(int32_t lo, int32_t size, int32_t depth_limit) {
    while (size > 1) {
      if (size <= 16) {
        if (size == 2) {
          Order(lo, lo + 1);
        } else if (size == 3) {
          Order(lo, lo + 1);
          Order(lo, lo + 2);
          Order(lo + 1, lo + 2);
        } else {
          InsertionSort(lo, size);
        }
        return;
      }
      if (depth_limit == 0) {
        HeapSort(lo, size);
        return;
      }
      --depth_limit;
      const int32_t left = Partition(lo, size);
      SortPartition(left + 1, lo + size - (left + 1), depth_limit);
      size = left - lo;
    }
  }

  // Median of three, pivot parked at hi - 1; returns the pivot's final place.
  int32_t Partition(int32_t lo, int32_t size) {
    // For `lo` 0 and size 17, `hi` is 16, `mid` is 8 and the pivot is parked at 15. After the
    // three Order calls the key at `hi` is no smaller than the pivot, so the scans can leave it
    // out.
    const int32_t hi = lo + size - 1;
    const int32_t mid = lo + ((size - 1) >> 1);
    Order(lo, mid);
    Order(lo, hi);
    Order(mid, hi);
    const uint32_t pivot = KeyAt(mid);
    Swap(mid, hi - 1);
    int32_t left = lo;
    int32_t right = hi - 1;
    // The keys at lo and hi - 1 stop both scans, so neither leaves the partition.
    while (left < right) {
      // Both scans are strict and stop at keys equal to the pivot, so equal entries are swapped
      // too.
      while (KeyAt(++left) < pivot) {
      }
      while (pivot < KeyAt(--right)) {
      }
      if (left >= right) break;
      Swap(left, right);
    }
    // `left` now stands at the first place of the right part, so the parked pivot can trade places
    // with it.
    if (left != hi - 1) Swap(left, hi - 1);
    return left;
  }

  void InsertionSort(int32_t lo, int32_t size) {
    for (int32_t i = lo; i < lo + size - 1; ++i) {
      const int32_t moving = EntryAt(i + 1);
      const uint32_t moving_key = keys_[static_cast<size_t>(moving - 1)];
      int32_t j = i;
      // The strict comparison stops at an equal key, so this step keeps equal entries in their
      // incoming order.
      while (j >= lo && moving_key < KeyAt(j)) {
        EntryAt(j + 1) = EntryAt(j);
        --j;
      }
      EntryAt(j + 1) = moving;
    }
  }

  void HeapSort(int32_t lo, int32_t size) {
    // Positions beyond half the size have no children, so building the heap starts at the last
    // parent. Each later round moves the largest key to the end and repairs the shortened heap.
    for (int32_t i = size >> 1; i >= 1; --i) SiftDown(i, size, lo);
    for (int32_t i = size; i > 1; --i) {
      Swap(lo, lo + i - 1);
      SiftDown(1, i - 1, lo);
    }
  }

  // Heap positions are 1-based within the partition starting at lo.
  void SiftDown(int32_t i, int32_t size, int32_t lo) {
    // The entry is held aside while larger children move up into the gap, and is written once when
    // its place is known.
    const int32_t sifted = EntryAt(lo + i - 1);
    const uint32_t sifted_key = keys_[static_cast<size_t>(sifted - 1)];
    while (i <= (size >> 1)) {
      int32_t child = 2 * i;
      // `child < size` ensures that a right sibling exists before its key is read.
      if (child < size && KeyAt(lo + child - 1) < KeyAt(lo + child)) ++child;
      if (!(sifted_key < KeyAt(lo + child - 1))) break;
      EntryAt(lo + i - 1) = EntryAt(lo + child - 1);
      i = child;
    }
    EntryAt(lo + i - 1) = sifted;
  }

  std::vector<int32_t>& entries_;
  const std::vector<uint32_t>& keys_;
};

}  // namespace

// The keys must be ascending in the comparison's order. A miss returns the complement of the
// insertion index, which is always negative: for keys "a" and "c" and the text "b", `low` ends at
// 1 and the result is -2. No keys at all gives -1.
int32_t BinarySearch(const MemoryBlock& block, std::span<const std::string_view> keys, int32_t offset) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(keys.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + ((high - low) >> 1);
    const int32_t comparison =
        detail::CompareUtf8NullTerminatedStringWithAsciiString(block, offset, keys[static_cast<size_t>(middle)]);
    if (comparison == 0) return middle;
    if (comparison < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return ~low;
}

// Finds the row whose value is the nearest at or below `value`. For 10, 20, 30, the value 25 gives
// row 1, 5 gives -1, and 35 gives 3, one past the last row, so callers must expect results outside
// the table. With equal values, any of their rows may be returned. An empty table raises
// OutOfBounds, because its last row would be -1.
int32_t BinarySearchForSlot(const TableReader& table, TableColumn column, uint32_t value) {
  const MemoryBlock& block = table.Block();
  const int32_t row_size = table.RowSize();
  const int32_t column_offset = table.ColumnOffset(column);
  const bool small = table.IsSmall(column);
  int32_t start = 0;
  int32_t end = table.NumberOfRows() - 1;
  uint32_t start_value = detail::PeekTaggedReference(block, CellBlockOffset(start, row_size, column_offset), small);
  uint32_t end_value = detail::PeekTaggedReference(block, CellBlockOffset(end, row_size, column_offset), small);
  // Two rows never enter the loop, so they are decided here; a value below both gives 0, not -1.
  if (end == 1) return value >= end_value ? 1 : 0;
  while (end - start > 1) {
    if (value <= start_value) return value == start_value ? start : start - 1;
    if (value >= end_value) return value == end_value ? end : end + 1;
    const int32_t middle = (start + end) / 2;
    const uint32_t middle_value =
        detail::PeekTaggedReference(block, CellBlockOffset(middle, row_size, column_offset), small);
    if (value > middle_value) {
      start = middle;
      start_value = middle_value;
    } else if (value < middle_value) {
      end = middle;
      end_value = middle_value;
    } else {
      return middle;
    }
  }
  // The two rows are now adjacent and `value` lies between theirs, so the lower one is the slot. A
  // single-row table also ends here, with 0 whatever the value.
  return start;
}

int32_t BinarySearchReference(const TableReader& table, TableColumn column, uint32_t value) {
  return SortedColumn(table, column).Find(value);
}

void BinarySearchReferenceRange(const TableReader& table, TableColumn column, uint32_t value, int32_t& first,
                                int32_t& last) {
  SortedColumn(table, column).FindRange(value, first, last);
}

int32_t LinearSearchReference(const TableReader& table, TableColumn column, uint32_t value) {
  const MemoryBlock& block = table.Block();
  const int32_t row_size = table.RowSize();
  const bool small = table.IsSmall(column);
  for (int64_t offset = table.ColumnOffset(column); offset < block.Length(); offset += row_size) {
    if (detail::PeekTaggedReference(block, static_cast<int32_t>(offset), small) == value) {
      // The column's offset is less than a row, so the division drops it: with 6-byte rows and the
      // column at 2, a match at offset 14 is row 2.
      return static_cast<int32_t>(offset / row_size);
    }
  }
  return -1;
}

bool IsOrderedByReferenceAscending(const TableReader& table, TableColumn column) {
  const MemoryBlock& block = table.Block();
  const int32_t row_size = table.RowSize();
  const bool small = table.IsSmall(column);
  // Starting from 0 lets any first value pass. Equal neighbours count as ordered, and so does an
  // empty table.
  uint32_t previous = 0;
  for (int64_t offset = table.ColumnOffset(column); offset < block.Length(); offset += row_size) {
    const uint32_t current = detail::PeekTaggedReference(block, static_cast<int32_t>(offset), small);
    if (current < previous) return false;
    previous = current;
  }
  return true;
}

// Returns 1-based row numbers in ascending order of the column: the values 7, 3, 5 give 2, 3, 1.
// The table itself is not changed.
std::vector<int32_t> BuildPtrTable(const TableReader& table, TableColumn column) {
  const MemoryBlock& block = table.Block();
  const int32_t row_count = table.NumberOfRows();
  const int32_t row_size = table.RowSize();
  const bool small = table.IsSmall(column);
  std::vector<int32_t> pointer_table(static_cast<size_t>(row_count));
  for (int32_t i = 0; i < row_count; ++i) pointer_table[static_cast<size_t>(i)] = i + 1;

  std::vector<uint32_t> keys(static_cast<size_t>(row_count));
  size_t key_index = 0;
  // The second condition keeps the writes within `keys` if the block extends beyond the counted
  // rows.
  for (int64_t offset = table.ColumnOffset(column); offset < block.Length() && key_index < keys.size();
       offset += row_size) {
    keys[key_index++] = detail::PeekTaggedReference(block, static_cast<int32_t>(offset), small);
  }
  PointerTableSorter(pointer_table, keys).Sort();
  return pointer_table;
}

}  // namespace tarvel

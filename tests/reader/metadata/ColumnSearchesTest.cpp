/*
 * Checks searches over a single table column, and the building of pointer tables that put unsorted
 * rows in key order. Column lays the keys out as little-endian table bytes and wraps them in a
 * TableReader, which goes to the function under test. The searches answer with 0-based positions,
 * while pointer tables hold 1-based row numbers. The larger inputs have no stored answer: their
 * pointer tables must name every row once, in ascending key order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "reader/metadata/ColumnSearches.h"
#include "reader/pe/MemoryBlock.h"
#include "support/Corpus.h"

namespace tarvel {
namespace {

constexpr TableColumn kOnly{0};

// A one-column table of 2-byte values (small) or 4-byte values.
struct Column {
  // Values are written low byte first. A small column drops everything above the low 16 bits, so
  // keys past 0xFFFF need small_column = false; 0x80000000 would otherwise be stored as 0.
  explicit Column(const std::vector<uint32_t>& values, bool small_column = true) : small(small_column) {
    for (uint32_t value : values) {
      bytes.push_back(static_cast<uint8_t>(value));
      bytes.push_back(static_cast<uint8_t>(value >> 8));
      if (!small) {
        bytes.push_back(static_cast<uint8_t>(value >> 16));
        bytes.push_back(static_cast<uint8_t>(value >> 24));
      }
    }
    row_count = static_cast<int32_t>(values.size());
  }
  // Built from a pointer into `bytes`, so keep the Column alive while its block or table is in
  // use. A temporary Column lasts to the end of the full expression, which is enough for the
  // one-line checks below.
  MemoryBlock Block() const { return MemoryBlock(bytes.data(), static_cast<int32_t>(bytes.size())); }
  int32_t RowSize() const { return small ? 2 : 4; }
  // The column as the one column of a table's rows.
  TableReader Table() const {
    detail::TableGeometry geometry;
    geometry.row_size = static_cast<uint8_t>(RowSize());
    geometry.column_widths[0] = static_cast<uint8_t>(RowSize());
    return TableReader(Block(), row_count, geometry);
  }

  std::vector<uint8_t> bytes;
  int32_t row_count = 0;
  bool small;
};

// A slot is the last row whose start is not above the value: in {1, 3, 5}, 4 falls in slot 1
// because 3 <= 4 < 5. With three rows, values outside the range give -1 or the row count (6 gives
// 3). The one-row and two-row cases stay on a real row instead: 0 in {1, 3} gives 0, and 100 in
// {7} gives 0. For the repeated start in {1, 1, 3}, 1 gives the first row.
TEST(ColumnSearchesTest, BinarySearchForSlot) {
  struct Case {
    std::vector<uint32_t> list_starts;
    uint32_t value;
    int32_t slot;
  };
  const Case kCases[] = {
      {{1, 3, 5}, 4, 1}, {{1, 3, 5}, 5, 2}, {{1, 3, 5}, 6, 3}, {{1, 3, 5}, 0, -1}, {{1, 3, 5}, 1, 0},
      {{1, 3}, 0, 0},    {{1, 3}, 2, 0},    {{1, 3}, 3, 1},    {{7}, 100, 0},      {{1, 1, 3}, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "rows " << c.list_starts.size() << " value " << c.value);
    const Column column(c.list_starts);
    EXPECT_EQ(BinarySearchForSlot(column.Table(), kOnly, c.value), c.slot);
  }
  // With no rows there is no slot to return, and the search throws where it could have answered
  // -1.
  const Column empty({});
  EXPECT_THROW(BinarySearchForSlot(empty.Table(), kOnly, 1), BadImageFormatException);
}

// The range search returns both ends inclusive, so the three 2s at positions 1 to 3 give first 1
// and last 3. A miss sets both to -1, overwriting what the previous search left there.
TEST(ColumnSearchesTest, ReferenceSearches) {
  const Column column({1, 2, 2, 2, 3});
  const TableReader table = column.Table();
  int32_t first = 0;
  int32_t last = 0;
  BinarySearchReferenceRange(table, kOnly, 2, first, last);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 3);
  BinarySearchReferenceRange(table, kOnly, 4, first, last);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(BinarySearchReference(table, kOnly, 3), 4);
  EXPECT_EQ(BinarySearchReference(table, kOnly, 0), -1);

  // Among equal values the linear search reports the first, position 1 here and not 2.
  const Column linear({7, 9, 9});
  EXPECT_EQ(LinearSearchReference(linear.Table(), kOnly, 9), 1);
  EXPECT_EQ(LinearSearchReference(linear.Table(), kOnly, 8), -1);

  // Pointer-table form: rows 3, 1, 2 hold 1, 2, 2 in sorted order.
  const Column unsorted({2, 2, 1});
  // Entries are 1-based rows, but the search answers with the position in sorted order. Key 1 is
  // stored in row 3, which the table lists first, so the answer is 0 and not 2.
  const std::vector<int32_t> pointer_table{3, 1, 2};
  TableReader sorted_through_pointers = unsorted.Table();
  sorted_through_pointers.SetPointerTable(pointer_table);
  EXPECT_EQ(BinarySearchReference(sorted_through_pointers, kOnly, 1), 0);
  BinarySearchReferenceRange(sorted_through_pointers, kOnly, 2, first, last);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  // Row numbers start at 1, so an entry of 0 points at no row and must be reported as a bad image
  // before anything is read through it.
  const std::vector<int32_t> bad_pointer_table{0};
  TableReader badly_pointed = unsorted.Table();
  badly_pointed.SetPointerTable(bad_pointer_table);
  EXPECT_THROW(BinarySearchReference(badly_pointed, kOnly, 1), BadImageFormatException);
}

// Equal neighbours and an empty column count as ordered. 0x8000 and 0x80000000 are the smallest
// values that turn negative when read as signed, so a signed comparison would put them before 1
// and reverse these answers.
TEST(ColumnSearchesTest, OrderAndValuesAreUnsigned) {
  EXPECT_TRUE(IsOrderedByReferenceAscending(Column({1, 1, 2}).Table(), kOnly));
  EXPECT_FALSE(IsOrderedByReferenceAscending(Column({2, 1}).Table(), kOnly));
  EXPECT_TRUE(IsOrderedByReferenceAscending(Column({}).Table(), kOnly));
  EXPECT_TRUE(IsOrderedByReferenceAscending(Column({1, 0x8000}).Table(), kOnly));
  EXPECT_TRUE(IsOrderedByReferenceAscending(Column({1, 0x80000000u}, false).Table(), kOnly));
  EXPECT_FALSE(IsOrderedByReferenceAscending(Column({0x80000000u, 1}, false).Table(), kOnly));
}

// Each result lists 1-based rows by ascending key. For {5, 3, 4} the smallest key is in row 2,
// then row 3, then row 1, giving {2, 3, 1}.
TEST(ColumnSearchesTest, PointerTableWorkedExamples) {
  struct Case {
    std::vector<uint32_t> keys;
    std::vector<int32_t> pointer_table;
  };
  const Case kCases[] = {
      {{5, 3, 4}, {2, 3, 1}}, {{2, 1, 2}, {2, 1, 3}}, {{1, 1}, {1, 2}}, {{2, 1}, {2, 1}}, {{4}, {1}}, {{}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "rows " << c.keys.size());
    const Column column(c.keys);
    EXPECT_EQ(BuildPtrTable(column.Table(), kOnly), c.pointer_table);
  }
}

// Larger tables go through insertion sort, partitioning and (for long runs of
// equal keys) deep recursion; whatever the path, the result must be a
// permutation of the rows in ascending key order.
TEST(ColumnSearchesTest, PointerTableOrdersEveryRow) {
  // The fixed seed makes each run sort the same keys, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int32_t size : {4, 16, 17, 100, 1000, 5000}) {
    for (uint32_t distinct : {1u, 3u, 1000u}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " distinct " << distinct);
      std::vector<uint32_t> keys(static_cast<size_t>(size));
      // The remainder keeps keys below 1000, so they fit the 2-byte column whole and the keys
      // compared below are the ones that were sorted. With distinct = 1 all keys are equal.
      for (uint32_t& key : keys) key = static_cast<uint32_t>(random() % distinct);
      const Column column(keys);
      const std::vector<int32_t> table = BuildPtrTable(column.Table(), kOnly);
      std::vector<int32_t> sorted_rows = table;
      std::sort(sorted_rows.begin(), sorted_rows.end());
      // Once sorted, the row numbers must read 1, 2, 3 and so on; a row lost or listed twice
      // breaks the sequence. This also shows that the lookups below stay inside `keys`.
      for (int32_t i = 0; i < size; ++i) ASSERT_EQ(sorted_rows[static_cast<size_t>(i)], i + 1);
      for (size_t i = 1; i < table.size(); ++i) {
        // Equal keys may come in either order, since nothing here requires a stable sort.
        ASSERT_LE(keys[static_cast<size_t>(table[i - 1] - 1)], keys[static_cast<size_t>(table[i] - 1)]);
      }
    }
  }
}

// Keys chosen against the median-of-three partitioning (McIlroy's adversary)
// drive the sort past its depth limit into the heap sort, which random keys
// never reach.
TEST(ColumnSearchesTest, PointerTableOrdersAdversarialKeysThroughTheHeapSort) {
  const std::string keys = testing::ReadWholeFile(testing::TestDataPath("generated/pointer-table-adversary.keys"));
  const std::vector<uint8_t> bytes(keys.begin(), keys.end());
  // 3000 rows of 2 bytes. The row count is written out below, so a file of another length has to
  // stop the test here.
  ASSERT_EQ(bytes.size(), 6000u);
  const MemoryBlock block(bytes.data(), static_cast<int32_t>(bytes.size()));
  detail::TableGeometry geometry;
  geometry.row_size = 2;
  geometry.column_widths[0] = 2;
  const std::vector<int32_t> table = BuildPtrTable(TableReader(block, 3000, geometry), kOnly);
  std::vector<int32_t> rows = table;
  std::sort(rows.begin(), rows.end());
  for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(rows[static_cast<size_t>(i)], i + 1);
  for (size_t i = 1; i < table.size(); ++i) {
    // Row n starts at byte (n - 1) * 2.
    ASSERT_LE(block.PeekUInt16((table[i - 1] - 1) * 2), block.PeekUInt16((table[i] - 1) * 2));
  }
}

// The offset selects a NUL-terminated string in `text`, and a miss returns the complement of the
// place where it would be inserted. "BB" at offset 2 sorts between "B" and "C", giving ~2, which
// is -3. "0" sorts before "A", giving ~0, which is -1 and so differs from a match at index 0.
TEST(ColumnSearchesTest, BinarySearchOverAsciiKeys) {
  const std::string_view keys[] = {"A", "B", "C"};
  const uint8_t text[] = {'B', 0, 'B', 'B', 0, '0', 0};
  const MemoryBlock block(text, sizeof text);
  EXPECT_EQ(BinarySearch(block, keys, 0), 1);
  EXPECT_EQ(BinarySearch(block, keys, 2), ~2);
  EXPECT_EQ(BinarySearch(block, keys, 5), ~0);
}

}  // namespace
}  // namespace tarvel

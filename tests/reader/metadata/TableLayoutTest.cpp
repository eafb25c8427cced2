/*
 * Checks how a metadata reader lays out the tables of a table stream: header, row counts, column
 * widths, row positions, and which tables must be sorted. Each test builds an image in memory,
 * through a builder or as raw table stream bytes. It then either compares the text of the failure
 * met on construction, with "ok" for none, or opens a reader and compares its tables with the
 * builder's figures. The builder works out widths and offsets independently, so the two sides
 * check each other. Many tests keep one builder and change a single setting between builds, so the
 * order of those calls matters.
 */
#include <gtest/gtest.h>

#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "support/MetadataTables.h"

namespace tarvel::testing {
namespace {

using namespace ::tarvel::testing::tables;

// The one is 64 bits wide because table numbers go past 31: a shift of a plain int by 0x37 would
// be undefined.
uint64_t Bit(int table) { return uint64_t{1} << table; }

// A table stream given byte by byte, with a Module stream-less layout.
BuiltMetadata WithTableStream(std::vector<uint8_t> table_stream) {
  MetadataBuilder builder;
  // The builder's own "#~" goes first, so the raw bytes are the only table stream in the image.
  builder.RemoveStream("#~").AddRawStream("#~", std::move(table_stream));
  return builder.Build();
}

// Gives the fixed 24 bytes that stand before the row counts: 8 bytes with the heap size flags at
// index 6, 8 bytes of valid-table mask, 8 bytes of sorted mask left at zero. Callers append the
// row counts themselves, so they can make them too short.
std::vector<uint8_t> TableHeader(uint8_t heap_sizes, uint64_t valid) {
  std::vector<uint8_t> bytes = {0, 0, 0, 0, 2, 0, heap_sizes, 1};
  // Lowest byte first, as metadata stores its integers: a mask of 0x7 becomes 7 followed by seven
  // zeros.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(valid >> (8 * i)));
  bytes.resize(24, 0);  // Sorted
  return bytes;
}

// A column read by name lands on the column of that name: each table's names
// are distinct, so the lookup at compile time finds the one meant, and the
// named readers' columns are the ones their names say.
TEST(TableLayoutTest, ColumnNamesAreDistinctWithinEachTable) {
  for (int number = 0; number < kTableCount; ++number) {
    const TableDescription& layout = GetTableDescription(number);
    for (int32_t column = 0; column < layout.column_count; ++column) {
      const std::string_view name = layout.columns[static_cast<size_t>(column)].name;
      SCOPED_TRACE(std::string(layout.name) + "." + std::string(name));
      EXPECT_FALSE(name.empty());
      // Were a name used twice in a table, the lookup would give one position for both columns and
      // one of the two passes would fail here.
      EXPECT_EQ(detail::table_layout::ColumnPosition(layout, name), column);
    }
  }
  // These run at compile time and pin positions counted from 0. MethodList is the sixth column of
  // TypeDef, hence 5.
  static_assert(NamedColumn(TableIndex::TypeDef, "MethodList").index == 5);
  static_assert(NamedColumn(TableIndex::CustomAttribute, "Type").index == 1);
  static_assert(NamedColumn(TableIndex::Assembly, "PublicKey").index == 6);
  static_assert(NamedColumn(TableIndex::AssemblyRef, "Name").index == 6);
  static_assert(GetTableDescription(0x0C).sort_column.index == 0);
}

TEST(TableLayoutTest, HeaderFailures) {
  // One byte short of the 24-byte header. An image with no table stream at all, on the next line,
  // must fail with the same message.
  EXPECT_EQ(ConstructionFailure(WithTableStream(std::vector<uint8_t>(23, 0))), Bad("Metadata table header too small."));
  EXPECT_EQ(ConstructionFailure(MetadataBuilder().RemoveStream("#~").Build()), Bad("Metadata table header too small."));

  // Mask 0x7 declares three tables, which need 3 * 4 = 12 bytes of counts. Only 8 follow the
  // header, so the third count has no room.
  std::vector<uint8_t> three_tables = TableHeader(0, 0x7);
  three_tables.resize(24 + 8, 0);
  EXPECT_EQ(ConstructionFailure(WithTableStream(three_tables)), Bad("Table row count space to small."));

  // Flag 0x40 announces 4 more bytes after the row counts. The one count fits, so the failure
  // comes from reading those extra bytes and has a different message from a missing count.
  std::vector<uint8_t> extra_data = TableHeader(0x40, 0x1);
  extra_data.insert(extra_data.end(), {1, 0, 0, 0, 0, 0, 0});  // count 1, 3 bytes of the 4
  EXPECT_EQ(ConstructionFailure(WithTableStream(extra_data)), Bad("Read out of bounds."));

  MetadataBuilder unknown;
  unknown.RowCount(kAssemblyOS, 1);
  // The message prints the whole valid mask and not just the unknown bit: bit 34 is AssemblyOS,
  // bit 0 is the Module table that the builder includes by itself.
  EXPECT_EQ(ConstructionFailure(unknown.Build()), Bad("Unknown tables: 0x0000000400000001."));

  for (int table : {kFieldPtr, kEncMap}) {
    SCOPED_TRACE(table);
    MetadataBuilder compressed;
    compressed.RowCount(table, 1);
    EXPECT_EQ(ConstructionFailure(compressed.Build()), Bad("Illegal tables in compressed metadata stream."));
    // Same builder, same row, only the stream name differs: the tables refused under "#~" are
    // accepted under "#-".
    compressed.TableStreamName("#-");
    EXPECT_EQ(ConstructionFailure(compressed.Build()), "ok");
  }
}

// The counts are tested in table order: a count too large fails before the
// space runs out for a later one, and the space test fails at the first
// count that does not fit, whatever bytes are left over.
TEST(TableLayoutTest, RowCountsInTableOrder) {
  struct Case {
    const char* name;
    std::vector<uint32_t> counts;  // the stored counts of Module, TypeRef, TypeDef
    int32_t cut;                   // bytes taken off the end of the counts
    std::string failure;
  };
  const std::string kSpace = Bad("Table row count space to small.");
  const std::string kTooLarge = Bad("Invalid row count: 16777216");
  // All cases declare three tables, so 12 bytes of counts are wanted. With {0x1000000, 1} there
  // are 8 bytes, but the first count is tested before the third is missed, so the size message
  // wins. In the last case the cut removes the byte that holds the 1 of 0x01000000, leaving three
  // zero bytes, and the reader must report space without judging a partial count.
  const Case kCases[] = {
      {"no bytes", {}, 0, kSpace},
      {"one count", {1}, 0, kSpace},
      {"two counts", {1, 1}, 0, kSpace},
      {"two counts and 3 bytes", {1, 1, 0}, 1, kSpace},
      {"too large, then no room", {0x1000000, 1}, 0, kTooLarge},
      {"room, then too large, then no room", {1, 0x1000000}, 0, kTooLarge},
      {"too large last", {1, 0, 0x1000000}, 0, kTooLarge},
      {"too large in 3 bytes", {1, 1, 0x1000000}, 1, kSpace},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = TableHeader(0, 0x7);
    for (uint32_t count : c.counts) {
      for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(count >> (8 * i)));
    }
    // The cut comes after all counts are written, so it can split the last one.
    stream.resize(stream.size() - static_cast<size_t>(c.cut));
    EXPECT_EQ(ConstructionFailure(WithTableStream(stream)), c.failure);
  }
}

TEST(TableLayoutTest, RowCountLimit) {
  const BuiltMetadata valid = MetadataBuilder().Build();
  BuiltMetadata metadata = valid;
  // 0x00FFFFFF is the largest count accepted. The failure changes from the count message to the
  // bounds message, which shows that the count itself passed and that the rows were then found not
  // to fit.
  metadata.PatchUInt32(metadata.row_counts_offset, 0x00FFFFFF);  // passes the count test, then does not fit
  EXPECT_EQ(ConstructionFailure(metadata), Bad("Read out of bounds."));
  // Overwrites the same four bytes, one above the limit. 0x01000000 is the 16777216 in the
  // message.
  metadata.PatchUInt32(metadata.row_counts_offset, 0x01000000);
  EXPECT_EQ(ConstructionFailure(metadata), Bad("Invalid row count: 16777216"));
}

TEST(TableLayoutTest, TablesMustFitTheStream) {
  MetadataBuilder builder;
  builder.Rows(kAssemblyRef, {{1, 2, 3, 4, 0, 0, 0, 0, 0}});
  const BuiltMetadata valid = builder.Build();
  // A stream header starts with a 4-byte offset followed by the 4-byte size, so the size lies 4
  // bytes in.
  const int32_t size_field = valid.stream_header_offsets.at("#~") + 4;
  const int32_t size = valid.stream_sizes.at("#~");
  struct Case {
    int32_t change;
    std::string failure;
  };
  // The tables end exactly at the stream's size: one byte less cuts into the last row and fails,
  // while one byte more is left over and tolerated.
  for (const Case& c : {Case{0, "ok"}, Case{-1, Bad("Read out of bounds.")}, Case{+1, "ok"}}) {
    SCOPED_TRACE(c.change);
    BuiltMetadata metadata = valid;
    // Only the size in the stream header changes; the table bytes stay as built.
    metadata.PatchUInt32(size_field, static_cast<uint32_t>(size + c.change));
    EXPECT_EQ(ConstructionFailure(metadata), c.failure);
  }
}

TEST(TableLayoutTest, HeapSizeFlags) {
  struct Case {
    uint8_t heap_sizes;
    int32_t module_row_size;
  };
  // Module has a 2-byte number, one #Strings column and three #GUID columns, so 2 + 2 + 3 * 2 = 10
  // with small heaps. Flag 0x01 adds 2 for the string, giving 12; 0x02 adds 3 * 2, giving 16; 0x07
  // adds both, giving 18, as the #Blob flag has no column to widen here. The bits of 0x88 change
  // no width.
  for (const Case& c : {Case{0x00, 10}, Case{0x01, 12}, Case{0x02, 16}, Case{0x07, 18}, Case{0x88, 10}}) {
    SCOPED_TRACE(int{c.heap_sizes});
    MetadataBuilder builder;
    builder.HeapSizes(c.heap_sizes).Rows(kModule, {{7, 0, 0, 0, 0x1234}});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    const TableReader& module = reader->GetTable(TableIndex::Module);
    EXPECT_EQ(module.RowSize(), c.module_row_size);
    // EncBaseId is the last column, so the marker is found only if every column before it has the
    // right width.
    EXPECT_EQ(module.ReadHeapReference(1, NamedColumn(TableIndex::Module, "EncBaseId")), 0x1234);
  }
}

// Widths that depend on row counts: the builder works them out on its own,
// so a row read behind the widened column only lands if both agree.
TEST(TableLayoutTest, ReferenceWidths) {
  struct Case {
    const char* name;
    // Changes the builder before the row under test is added, mostly through row counts, which are
    // enough to set widths without real content.
    std::function<void(MetadataBuilder&)> setup;
    int table;
    int32_t expected_row_size;
  };
  // Gives one count to many tables that a HasCustomAttribute reference can point to, so that a
  // case can sit just below the limit for all of them at once.
  const auto all_has_custom_attribute = [](MetadataBuilder& b, uint32_t count) {
    for (int t : {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x0E, 0x17, 0x14,
                  0x11, 0x1A, 0x1B, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}) {
      b.RowCount(t, count);
    }
  };
  // A plain index stays at 2 bytes while the target's row count is below 65536. A coded index
  // spends low bits on a tag that picks the table, which lowers the limit: TypeDefOrRef has 2 tag
  // bits, leaving 14 and a limit of 16384; HasCustomAttribute has 5, leaving 11 and a limit of
  // 2048. The largest of the possible target tables decides. Expected sizes are written as one
  // term per column, in column order.
  const Case kCases[] = {
      // InterfaceImpl: Class T(TypeDef), Interface C(TypeDefOrRef).
      {"TypeDef 65535", [](MetadataBuilder& b) { b.RowCount(kTypeDef, 65535); }, kInterfaceImpl, 2 + 4},
      {"TypeDef 65536", [](MetadataBuilder& b) { b.RowCount(kTypeDef, 65536); }, kInterfaceImpl, 4 + 4},
      {"TypeDef 16383", [](MetadataBuilder& b) { b.RowCount(kTypeDef, 0x3FFF); }, kInterfaceImpl, 2 + 2},
      {"TypeDef 16384", [](MetadataBuilder& b) { b.RowCount(kTypeDef, 0x4000); }, kInterfaceImpl, 2 + 4},
      // CustomAttribute: Parent C(HasCustomAttribute), Type, Value.
      {"HasCustomAttribute tables at 2047", [&](MetadataBuilder& b) { all_has_custom_attribute(b, 2047); },
       kCustomAttribute, 2 + 2 + 2},
      {"Param at 2048",
       [&](MetadataBuilder& b) {
         // One table at 2048 is enough to widen the column, though the others stay at 2047.
         all_has_custom_attribute(b, 2047);
         b.RowCount(kParam, 2048);
       },
       kCustomAttribute, 4 + 2 + 2},
      // TypeDef: Flags, Name, Namespace, Extends, FieldList, MethodList.
      {"FieldPtr widens FieldList",
       [](MetadataBuilder& b) { b.TableStreamName("#-").RowCount(kFieldPtr, 65536).RowCount(kField, 10); }, kTypeDef,
       4 + 2 + 2 + 2 + 4 + 2},
      {"#JTD widens references only", [](MetadataBuilder& b) { b.Jtd(); }, kTypeDef, 4 + 2 + 2 + 4 + 4 + 4},
      // LocalScope: Method T'(MethodDef), ImportScope, VariableList, ConstantList, 4, 4.
      {"#Pdb counts widen LocalScope.Method",
       [](MetadataBuilder& b) {
         // The rows of MethodDef are counted in the #Pdb stream, not in this image. LocalScope is
         // a debug table and must use those counts. It also needs its sorted bit, or construction
         // would fail once it has a row.
         b.PdbStream(0, Bit(kMethodDef), {{kMethodDef, 65536}}).Sorted(Bit(kLocalScope));
       },
       kLocalScope, 4 + 2 + 2 + 2 + 4 + 4},
      {"#Pdb counts do not widen MethodSemantics",
       [](MetadataBuilder& b) {
         // MethodSemantics is not a debug table, so its Method column goes by the image's own
         // counts and stays at 2 bytes despite the 65536 external rows.
         b.PdbStream(0, Bit(kMethodDef), {{kMethodDef, 65536}});
       },
       0x18, 2 + 2 + 2},
      {"own MethodDef count ignored beside #Pdb",
       [](MetadataBuilder& b) { b.PdbStream(0, 0, {}).RowCount(kMethodDef, 65536).Sorted(Bit(kLocalScope)); },
       kLocalScope, 2 + 2 + 2 + 2 + 4 + 4},
      {"#Pdb counts widen CustomDebugInformation.Parent",
       [](MetadataBuilder& b) {
         // 2048 external TypeDef rows reach the limit for a reference with 5 tag bits, so Parent
         // takes 4 bytes.
         b.PdbStream(0, Bit(kTypeDef), {{kTypeDef, 2048}}).Sorted(Bit(kCustomDebugInformation));
       },
       kCustomDebugInformation, 4 + 2 + 2},
      // Document (0x30) is the first table a #Pdb image counts itself: its
      // own rows, not the external counts, widen the same column.
      {"own Document 2047 beside #Pdb",
       [](MetadataBuilder& b) { b.PdbStream(0, 0, {}).RowCount(kDocument, 2047).Sorted(Bit(kCustomDebugInformation)); },
       kCustomDebugInformation, 2 + 2 + 2},
      {"own Document 2048 beside #Pdb",
       [](MetadataBuilder& b) { b.PdbStream(0, 0, {}).RowCount(kDocument, 2048).Sorted(Bit(kCustomDebugInformation)); },
       kCustomDebugInformation, 4 + 2 + 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MetadataBuilder builder;
    c.setup(builder);
    // One row whose last column carries a marker.
    std::vector<uint32_t> row(static_cast<size_t>(builder.Build().column_widths[static_cast<size_t>(c.table)].size()),
                              0);
    // The marker fits in 2 bytes, so it can be stored whatever the width of the last column. The
    // build above serves only to learn how many columns the table has.
    row.back() = 0x1234;
    builder.Rows(c.table, {row});
    const BuiltMetadata metadata = builder.Build();
    // The builder is held to the expected size first. If this fails, the expectation or the
    // builder is at fault, and the reader's results below would say nothing.
    ASSERT_EQ(metadata.row_sizes[static_cast<size_t>(c.table)], c.expected_row_size) << "builder";
    const auto reader = Read(metadata);
    const TableReader& table = reader->GetTable(static_cast<TableIndex>(c.table));
    EXPECT_EQ(table.RowSize(), c.expected_row_size);
    // Rows are numbered from 1 and columns from 0, so the last column is the row's length minus 1.
    EXPECT_EQ(table.ReadTaggedReference(1, TableColumn{static_cast<int32_t>(row.size()) - 1}), 0x1234u);
  }
}

TEST(TableLayoutTest, SmallIndexGeometriesAgreeWithTheGeneralRules) {
  // 0x7FF is the highest count for which all indexes are still small; 0 is the other end of that
  // range.
  for (uint32_t count : {0u, 0x7FFu}) {
    SCOPED_TRACE(count);
    RowCounts counts;
    counts.fill(count);
    // The shortcut table applies only when this holds, so the comparison below has no meaning
    // without it.
    ASSERT_TRUE(detail::HasOnlySmallIndexes(0, false, counts, counts));
    const detail::TableGeometries general =
        detail::ComputeTableGeometries(detail::WidthRules(0, false, counts, counts));
    for (size_t table = 0; table < general.size(); ++table) {
      SCOPED_TRACE(table);
      // The ready-made geometries must equal the computed ones for every table, because a reader
      // that picks either path has to see the same layout.
      EXPECT_EQ(general[table], detail::SmallIndexTableGeometries()[table]);
    }
  }
}

// The answer is deliberately coarse: true promises that no index is wide, but false does not
// promise that one is. EncLog at 2048 gives false like any other table, without asking whether a
// column refers to it.
TEST(TableLayoutTest, OnlySmallIndexesBelowEveryThreshold) {
  struct Case {
    const char* name;
    uint8_t heap_sizes;
    bool jtd;
    int own_table;  // -1: none
    int combined_table;
    uint32_t count;
    bool small;
  };
  // 0xF8 sets all heap bits except the lowest three, and the result stays true; each of those
  // three alone makes it false. A count of 2048 in either the own or the combined counts is enough
  // as well.
  const Case kCases[] = {
      {"all counts 0", 0, false, -1, -1, 0, true},
      {"ignored heap bits", 0xF8, false, -1, -1, 0, true},
      {"large #Strings", 0x01, false, -1, -1, 0, false},
      {"large #GUID", 0x02, false, -1, -1, 0, false},
      {"large #Blob", 0x04, false, -1, -1, 0, false},
      {"#JTD", 0, true, -1, -1, 0, false},
      {"Param 2047", 0, false, kParam, -1, 0x7FF, true},
      {"Param 2048", 0, false, kParam, -1, 0x800, false},
      {"EncLog 2048", 0, false, kEncLog, -1, 0x800, false},
      {"external TypeDef 2048", 0, false, -1, kTypeDef, 0x800, false},
      {"Document 0xFFFFFF", 0, false, 0x30, 0x30, 0xFFFFFF, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RowCounts own{};
    RowCounts combined{};
    // -1 must be skipped, since cast to size_t it would index far past the array.
    if (c.own_table >= 0) own[static_cast<size_t>(c.own_table)] = c.count;
    if (c.combined_table >= 0) combined[static_cast<size_t>(c.combined_table)] = c.count;
    EXPECT_EQ(detail::HasOnlySmallIndexes(c.heap_sizes, c.jtd, own, combined), c.small);
  }
}

// Both sides of the small-index thresholds: every table's geometry, empty
// tables included, is the one the builder works out by its own rules. And
// where every table's rows lie: tables with rows one after the other in
// table-number order, each table without rows where the next one with rows
// begins, the numbers without a table with no block at all; the rows each
// table presents. Readers made one after the other, of small and of large
// indexes, lay out alike.
TEST(TableLayoutTest, EveryTableGeometryOnBothSidesOfTheThresholds) {
  struct Case {
    const char* name;
    std::function<void(MetadataBuilder&)> setup;
  };
  // A mix of filled and empty tables, so that the empty ones have neighbours whose start they must
  // share. Assembly gets two rows because it presents only one of them.
  const auto some_tables = [](MetadataBuilder& b) {
    b.RowCount(kTypeRef, 3).RowCount(kTypeDef, 2).RowCount(kMethodDef, 5).RowCount(kMemberRef, 4);
    b.RowCount(kField, 0).RowCount(kAssemblyRef, 1).RowCount(0x11, 2);  // 0x11: StandAloneSig
    b.Rows(kAssembly, {{0, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0, 0, 0, 0}});
  };
  const Case kCases[] = {
      {"no counts", [](MetadataBuilder&) {}},
      {"Param 2047", [](MetadataBuilder& b) { b.RowCount(kParam, 0x7FF); }},
      {"Param 2048", [](MetadataBuilder& b) { b.RowCount(kParam, 0x800); }},
      {"EncLog 2048", [](MetadataBuilder& b) { b.RowCount(kEncLog, 0x800); }},
      {"TypeDef 16384", [](MetadataBuilder& b) { b.RowCount(kTypeDef, 0x4000); }},
      {"large #Strings", [](MetadataBuilder& b) { b.HeapSizes(0x01); }},
      {"#JTD", [](MetadataBuilder& b) { b.Jtd(); }},
      {"external TypeDef 2048",
       [](MetadataBuilder& b) {
         b.PdbStream(0, Bit(kTypeDef), {{kTypeDef, 0x800}});
       }},
      {"some tables", some_tables},
      {"some tables, large #Strings",
       [&](MetadataBuilder& b) {
         some_tables(b);
         b.HeapSizes(0x01);
       }},
      {"some tables, Param 2048",
       [&](MetadataBuilder& b) {
         some_tables(b);
         b.RowCount(kParam, 0x800);
       }},
      {"some tables again", some_tables},
      {"#- with EncLog",
       [&](MetadataBuilder& b) {
         some_tables(b);
         b.TableStreamName("#-").RowCount(kEncLog, 2).RowCount(kFieldPtr, 1);
       }},
      {"#~ with EncLog",
       [&](MetadataBuilder& b) {
         some_tables(b);
         b.RowCount(kEncLog, 2);
       }},
      {"a debug table", [](MetadataBuilder& b) { b.RowCount(kTypeDef, 1).RowCount(0x33, 2); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MetadataBuilder builder;
    c.setup(builder);
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    // Kept for the EncLog rule below, which depends on the kind of table stream.
    const bool compressed = reader->StreamKind() == MetadataStreamKind::Compressed;
    for (size_t number = 0; number < metadata.column_widths.size(); ++number) {
      SCOPED_TRACE(number);
      const TableReader& table = reader->GetTable(static_cast<TableIndex>(number));
      const std::vector<int32_t>& widths = metadata.column_widths[number];
      // Such numbers still give a usable reader, with a null block and zero sizes.
      if (widths.empty()) {  // no table of that number
        EXPECT_EQ(table.Block().Pointer(), nullptr);
        EXPECT_EQ(table.Block().Length(), 0);
        EXPECT_EQ(table.NumberOfRows(), 0);
        EXPECT_EQ(table.RowSize(), 0);
        continue;
      }
      EXPECT_EQ(table.RowSize(), metadata.row_sizes[number]);
      // Runs through the columns as the sum of the widths before each one: widths 4, 2, 2 give
      // offsets 0, 4, 6.
      int32_t offset = 0;
      for (size_t column = 0; column < widths.size(); ++column) {
        EXPECT_EQ(table.ColumnOffset(TableColumn{static_cast<int32_t>(column)}), offset);
        EXPECT_EQ(table.ColumnWidth(TableColumn{static_cast<int32_t>(column)}), widths[column]);
        offset += widths[column];
      }
      const auto stored = static_cast<int32_t>(reader->RowCounts()[number]);
      // Subtracting the pointers works because the reader's blocks point into the image's own
      // bytes. The image must therefore stay alive as long as the reader.
      EXPECT_EQ(table.Block().Pointer() - metadata.data(), metadata.table_offsets[number]);
      // The block covers all stored rows, including those not presented. Sizing it by the
      // presented count would move every later table.
      EXPECT_EQ(table.Block().Length(), stored * metadata.row_sizes[number]);
      int32_t presented = stored;
      // Assembly never presents more than one row: two stored rows give 1, none gives 0.
      if (number == kAssembly) presented = std::min(stored, 1);
      if (number == kEncLog && compressed) presented = 0;
      EXPECT_EQ(table.NumberOfRows(), presented);
      // No case here adds CustomAttribute rows, so no table needs its rows reordered.
      EXPECT_TRUE(table.PointerTable().empty());
    }
  }
}

TEST(TableLayoutTest, RowsThatTakeSpaceButDoNotCount) {
  {
    // EncLog under "#~": its rows are laid out but the table reads as empty.
    MetadataBuilder builder;
    builder.Rows(kEncLog, {{1, 2}, {3, 4}}).Rows(kAssemblyRef, {{9, 8, 7, 6, 0, 0, 0, 0, 0}});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    EXPECT_EQ(reader->GetTable(TableIndex::EncLog).NumberOfRows(), 0);
    // Row 2 can still be read although the table reports no rows, which shows that its bytes are
    // laid out: {3, 4} has 4 in FuncCode.
    EXPECT_EQ(reader->GetTable(TableIndex::EncLog).ReadFixed(2, NamedColumn(TableIndex::EncLog, "FuncCode")), 4u);
    // AssemblyRef comes later in table order. Reading 9 proves that its start was moved past the
    // two EncLog rows.
    EXPECT_EQ(
        reader->GetTable(TableIndex::AssemblyRef).ReadFixed(1, NamedColumn(TableIndex::AssemblyRef, "MajorVersion")),
        9u);
    // The same rows under "#-" are counted normally.
    const BuiltMetadata uncompressed = builder.TableStreamName("#-").Build();
    EXPECT_EQ(Read(uncompressed)->GetTable(TableIndex::EncLog).NumberOfRows(), 2);
  }
  {
    // Two Assembly rows: both take space, the table reads as one row.
    MetadataBuilder builder;
    builder.Rows(kAssembly, {{0, 1, 2, 3, 4, 0, 0, 0, 0}, {0, 5, 6, 7, 8, 0, 0, 0, 0}})
        .Rows(kAssemblyRef, {{9, 8, 7, 6, 0, 0, 0, 0, 0}});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    EXPECT_EQ(reader->GetTable(TableIndex::Assembly).NumberOfRows(), 1);
    EXPECT_EQ(reader->GetAssemblyDefinition().GetVersion(), (Version{1, 2, 3, 4}));
    EXPECT_EQ(
        reader->GetTable(TableIndex::AssemblyRef).ReadFixed(1, NamedColumn(TableIndex::AssemblyRef, "MajorVersion")),
        9u);
  }
}

TEST(TableLayoutTest, TestedTablesMustBeSorted) {
  struct Case {
    int table;
    const char* name;
    // Position, counted from 0, of the column whose values must not descend.
    int32_t sort_column;
  };
  const Case kCases[] = {
      {0x09, "InterfaceImpl", 0},
      {0x0B, "Constant", 2},
      {0x0D, "FieldMarshal", 0},
      {0x0E, "DeclSecurity", 1},
      {0x0F, "ClassLayout", 2},
      {0x10, "FieldLayout", 1},
      {0x18, "MethodSemantics", 2},
      {0x19, "MethodImpl", 0},
      {0x1C, "ImplMap", 1},
      {0x1D, "FieldRva", 1},
      {0x29, "NestedClass", 0},
      {0x2A, "GenericParam", 2},
      {0x2C, "GenericParamConstraint", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t columns = MetadataBuilder().Build().column_widths[static_cast<size_t>(c.table)].size();
    // Every other column descends, so only the sort column decides.
    std::vector<uint32_t> first(columns, 2), second(columns, 1);
    // For InterfaceImpl, sorted by column 0, this gives first = {1, 2} and second = {2, 1}. A
    // check on the wrong column would reject the good order and accept the bad one.
    first[static_cast<size_t>(c.sort_column)] = 1;
    second[static_cast<size_t>(c.sort_column)] = 2;
    MetadataBuilder builder;
    builder.Rows(c.table, {first, second});
    EXPECT_EQ(ConstructionFailure(builder.Build()), "ok");
    // Rows replaces the rows given before, so the table now holds just the two in descending
    // order.
    builder.Rows(c.table, {second, first});
    EXPECT_EQ(ConstructionFailure(builder.Build()), Bad(std::string("Metadata table ") + c.name + " not sorted."));
    // The rows are still out of order, yet construction succeeds: a set sorted bit is taken at its
    // word and the rows are not compared.
    builder.Sorted(Bit(c.table));
    EXPECT_EQ(ConstructionFailure(builder.Build()), "ok");
    // The mask goes back to 0 so that the rows are compared again.
    builder.Sorted(0).Rows(c.table, {first, first, second});  // equal neighbours are in order
    EXPECT_EQ(ConstructionFailure(builder.Build()), "ok");
  }
}

TEST(TableLayoutTest, FirstUnsortedTableInLayoutOrderNamesTheFailure) {
  MetadataBuilder builder;
  // NestedClass is given first, but InterfaceImpl has the lower table number (0x09 against 0x29).
  // The order of the builder calls must not decide which table is named.
  builder.Rows(kNestedClass, {{2, 0}, {1, 0}}).Rows(kInterfaceImpl, {{2, 0}, {1, 0}});
  EXPECT_EQ(ConstructionFailure(builder.Build()), Bad("Metadata table InterfaceImpl not sorted."));
}

// Here the sorted bit itself is required, and the rows are not looked at in its place.
TEST(TableLayoutTest, DeclaredTablesNeedTheirSortedBit) {
  for (const auto& [table, name] : {std::pair{0x32, "LocalScope"}, std::pair{0x36, "StateMachineMethod"},
                                    std::pair{0x37, "CustomDebugInformation"}}) {
    SCOPED_TRACE(name);
    MetadataBuilder builder;
    // Without rows there is nothing to sort, so the missing bit is accepted.
    builder.Rows(table, {});
    EXPECT_EQ(ConstructionFailure(builder.Build()), "ok");
    // A single row cannot be out of order, yet it fails, which shows that only the bit counts.
    builder.RowCount(table, 1);
    EXPECT_EQ(ConstructionFailure(builder.Build()), Bad(std::string("Metadata table ") + name + " not sorted."));
    builder.Sorted(Bit(table));
    EXPECT_EQ(ConstructionFailure(builder.Build()), "ok");
  }
}

TEST(TableLayoutTest, UnsortedCustomAttributesGetAPointerTable) {
  struct Case {
    std::vector<uint32_t> parents;
    uint64_t sorted;
    // Row numbers from 1 in ascending parent order, or empty when rows are read as stored.
    std::vector<int32_t> pointer_table;
  };
  // Parents 5, 3, 4 are visited as 3, 4, 5, which are rows 2, 3, 1. With the sorted bit set, the
  // same rows get no pointer table and keep their stored order. Rows already in order need none
  // even without the bit. Parents 2, 1, 2 give 2, 1, 3: equal parents keep their stored order.
  const Case kCases[] = {
      {{5, 3, 4}, 0, {2, 3, 1}},
      {{5, 3, 4}, Bit(kCustomAttribute), {}},
      {{3, 4, 4}, 0, {}},
      {{2, 1, 2}, 0, {2, 1, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.parents));
    MetadataBuilder builder;
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t parent : c.parents) rows.push_back({parent, 0, 0});
    builder.Rows(kCustomAttribute, rows).Sorted(c.sorted);
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    const std::span<const int32_t> pointer_table = reader->GetTable(TableIndex::CustomAttribute).PointerTable();
    // Copied into a vector because a span has no comparison of its own.
    EXPECT_EQ(std::vector<int32_t>(pointer_table.begin(), pointer_table.end()), c.pointer_table);

    std::vector<int32_t> visited;
    // Enumeration must follow the pointer table where there is one, so its row ids repeat that
    // table.
    for (CustomAttributeHandle handle : reader->CustomAttributes()) visited.push_back(handle.RowId());
    std::vector<int32_t> expected = c.pointer_table;
    // Without a pointer table the three rows come in stored order.
    if (expected.empty()) expected = {1, 2, 3};
    EXPECT_EQ(visited, expected);
  }
}

}  // namespace
}  // namespace tarvel::testing

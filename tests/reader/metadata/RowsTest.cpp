/*
 * Checks how the reader decodes single cells and rows of the metadata tables, and how its searches
 * over CustomAttribute and TypeDef behave on ordered, unordered and damaged input. Each test has a
 * MetadataBuilder lay out raw column values, builds an image from them and opens it with Read.
 * Damage placed in a row does not stop the image from opening; it shows when that row is read, so
 * the failing call is wrapped in FailureOf, which gives "ok" or the failure's text. Two conditions
 * recur: 0x2000 MethodDef rows widen the constructor column to 4 bytes, and parents stored out of
 * order make the reader go through a pointer table.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "base/Text.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "support/MetadataTables.h"

namespace tarvel::testing {
namespace {

using namespace ::tarvel::testing::tables;

// A coded index keeps the target table in its low bits and the row above them: 3 tag bits for a
// constructor or a member's class, 5 for an attribute's parent, 2 for a resolution scope. Each
// case stores one raw value and expects the handle, or the failure for a tag without a table.
TEST(RowsTest, CodedIndexDecoding) {
  struct Case {
    const char* name;
    int table;
    int32_t column;
    uint32_t stored;
    std::string result;  // handle in hex, or the failure
  };
  // A stored 1 << 5 | 14 = 0x2E decodes to tag 14, Assembly, and row 1, so 20000001. 0x1FFF << 3 |
  // 3 = 0xFFFB is the highest MemberRef row that a 2-byte cell can hold. Row 0 is accepted and
  // gives a nil handle, but its tag is still checked: 0x0003 decodes and 0x0001 fails.
  const Case kCases[] = {
      {"Type MemberRef row 0", kCustomAttribute, 1, 0x0003, "0a000000"},
      {"Type tag 1", kCustomAttribute, 1, 0x0001, Bad("Invalid coded index.")},
      {"Type tag 4", kCustomAttribute, 1, 0x0004 | 1 << 3, Bad("Invalid coded index.")},
      {"Type tag 0", kCustomAttribute, 1, 0x0000 | 1 << 3, Bad("Invalid coded index.")},
      {"Type tag 5", kCustomAttribute, 1, 0x0005 | 1 << 3, Bad("Invalid coded index.")},
      {"Type tag 6", kCustomAttribute, 1, 0x0006 | 1 << 3, Bad("Invalid coded index.")},
      {"Type tag 7", kCustomAttribute, 1, 0x0007 | 1 << 3, Bad("Invalid coded index.")},
      {"Type MemberRef 0x1FFF", kCustomAttribute, 1, 0x1FFF << 3 | 3, "0a001fff"},
      {"Type MethodDef 2", kCustomAttribute, 1, 2 << 3 | 2, "06000002"},
      {"Parent Assembly 1", kCustomAttribute, 0, 1 << 5 | 14, "20000001"},
      {"Parent Module 1", kCustomAttribute, 0, 1 << 5 | 7, "00000001"},
      {"Parent tag 22", kCustomAttribute, 0, 1 << 5 | 22, Bad("Invalid coded index.")},
      {"Class tag 5", kMemberRef, 0, 1 << 3 | 5, Bad("Invalid coded index.")},
      {"Class TypeSpec 1", kMemberRef, 0, 1 << 3 | 4, "1b000001"},
      {"ResolutionScope TypeRef 3", kTypeRef, 0, 3 << 2 | 3, "01000003"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MetadataBuilder builder;
    // The three tables used here have three columns each. Only the tested column is set; the
    // others stay zero and are not read.
    std::vector<uint32_t> row(c.table == kCustomAttribute || c.table == kMemberRef || c.table == kTypeRef ? 3 : 0, 0);
    row[static_cast<size_t>(c.column)] = c.stored;
    builder.Rows(c.table, {row});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    std::string result;
    const std::string failure = FailureOf([&] {
      EntityHandle handle;
      if (c.table == kCustomAttribute) {
        handle = c.column == 0 ? reader->CustomAttributeTable().GetParent(1)
                               : reader->CustomAttributeTable().GetConstructor(1);
      } else if (c.table == kMemberRef) {
        handle = reader->MemberRefTable().GetClass(1);
      } else {
        handle = reader->TypeRefTable().GetResolutionScope(1);
      }
      // Eight hex digits and the terminating zero.
      char text[9];
      std::snprintf(text, sizeof text, "%08x", handle.Value());
      result = text;
    });
    EXPECT_EQ(failure == "ok" ? result : failure, c.result);
  }

  // A 4-byte CustomAttributeType column: row 0x8000000 is above 24 bits.
  MetadataBuilder builder;
  // Three tag bits leave 13 for the row in a 2-byte cell, so a target table with 0x2000 rows
  // forces 4 bytes. 0x40000003 then splits into tag 3 and row 0x8000000.
  builder.RowCount(kMethodDef, 0x2000).Rows(kCustomAttribute, {{0, 0x40000003, 0}});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  EXPECT_EQ(FailureOf([&] { reader->CustomAttributeTable().GetConstructor(1); }), Bad("Invalid coded index."));
}

// The walk's pass over the constructor column decodes each row as
// GetConstructor does: every tag but 2 and 3 fails, as does a row above
// 0xFFFFFF, in a 2-byte column and in a 4-byte one.
TEST(RowsTest, ConstructorPassDecodesEveryRow) {
  struct Case {
    const char* name;
    bool wide;  // a 4-byte column (0x2000 MethodDef rows)
    uint32_t stored;
    std::string result;  // the handle the pass gives, or the failure
  };
  std::vector<Case> cases;
  // These cases fit in 2 bytes and run at both widths, so the narrow and the wide decoding are
  // held to the same results.
  for (bool wide : {false, true}) {
    for (uint32_t tag : {0u, 1u, 4u, 5u, 6u, 7u}) {
      cases.push_back({"bad tag", wide, 1 << 3 | tag, Bad("Invalid coded index.")});
    }
    cases.push_back({"MethodDef 1", wide, 1 << 3 | 2, "06000001"});
    cases.push_back({"MemberRef 0x1FFF", wide, 0x1FFF << 3 | 3, "0a001fff"});
  }
  // The highest row that fits the 24 row bits of a handle. Shifted by 3 it no longer fits 2 bytes,
  // so from here on the cases are wide only.
  cases.push_back({"MethodDef 0xFFFFFF", true, 0xFFFFFF << 3 | 2, "06ffffff"});
  cases.push_back({"MemberRef 0xFFFFFF", true, 0xFFFFFF << 3 | 3, "0affffff"});
  // One row more needs a 25th bit, which would land in the handle's table byte: 0x06000000 |
  // 0x1000000 is 0x07000000, a handle to a different table. The value must therefore fail and not
  // decode.
  cases.push_back({"MethodDef 0x1000000", true, 0x1000000u << 3 | 2, Bad("Invalid coded index.")});
  cases.push_back({"MemberRef 0x1000000", true, 0x1000000u << 3 | 3, Bad("Invalid coded index.")});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.wide ? ", 4 bytes" : ", 2 bytes") + ", stored " + std::to_string(c.stored));
    MetadataBuilder builder;
    if (c.wide) builder.RowCount(kMethodDef, 0x2000);
    // The row before is a plain MethodDef: the pass goes on to the one tested.
    builder.Rows(kCustomAttribute, {{0, 1 << 3 | 2, 0}, {0, c.stored, 0}});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    // Confirms that the row count really produced the intended width; otherwise both variants
    // could run over the same decoding unnoticed.
    ASSERT_EQ(reader->GetTable(TableIndex::CustomAttribute).ColumnWidth(CustomAttributeTableReader::kType),
              c.wide ? 4 : 2);
    std::vector<uint32_t> seen;
    const std::string failure = FailureOf([&] {
      // The visitor refuses each row, so the pass has to run to the end of the table, and 0 then
      // means that no row was accepted.
      const int32_t found = reader->CustomAttributeTable().FindRowByConstructor([&](int32_t, EntityHandle handle) {
        seen.push_back(handle.Value());
        return false;
      });
      EXPECT_EQ(found, 0);
    });
    std::string result = failure;
    // After a failure only the first row has been seen, so the second entry may be read only when
    // the pass came through.
    if (failure == "ok") {
      ASSERT_EQ(seen.size(), 2u);
      char text[9];
      std::snprintf(text, sizeof text, "%08x", seen[1]);
      result = text;
    }
    EXPECT_EQ(result, c.result);
    // The good first row reaches the visitor in the failing cases too, which shows that the pass
    // decodes as it goes and does not check the whole column first.
    EXPECT_EQ(seen.empty() ? 0u : seen[0], 0x06000001u);
  }
}

// Through a pointer table the pass visits the rows in Parent order, in a
// 2- and a 4-byte column alike: a damaged row is met where that order puts
// it, so it fails a pass that reaches it and not one that stops before.
TEST(RowsTest, ConstructorPassThroughThePointerTable) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "4 bytes" : "2 bytes");
    MetadataBuilder builder;
    if (wide) builder.RowCount(kMethodDef, 0x2000);
    const auto parent = [](uint32_t row) { return HasCustomAttribute(kTypeDefTag, row); };
    // Parents 3, 1, 2: the pointer table is 2, 3, 1. Row 1 is damaged (tag 1).
    builder.Rows(kCustomAttribute,
                 {{parent(3), 1 << 3 | 1, 0}, {parent(1), 1 << 3 | 2, 0}, {parent(2), 5 << 3 | 3, 0}});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    const CustomAttributeTableReader attributes = reader->CustomAttributeTable();
    ASSERT_EQ(attributes.Table().ColumnWidth(CustomAttributeTableReader::kType), wide ? 4 : 2);
    // Entries are row numbers ordered by parent: parent 1 is in row 2, parent 2 in row 3 and
    // parent 3 in row 1. Without this check the test could pass over a table that is read in
    // stored order.
    ASSERT_EQ(std::vector<int32_t>(attributes.Table().PointerTable().begin(), attributes.Table().PointerTable().end()),
              (std::vector<int32_t>{2, 3, 1}));
    std::vector<std::pair<int32_t, uint32_t>> seen;
    int32_t found = -1;
    EXPECT_EQ(FailureOf([&] {
                // Accepts the first MemberRef, 5 << 3 | 3 in row 3. The pass stops at the second
                // of three positions, before the damaged row 1, and so succeeds.
                found = attributes.FindRowByConstructor([&](int32_t row, EntityHandle constructor) {
                  seen.emplace_back(row, constructor.Value());
                  return constructor.Kind() == TableIndex::MemberRef;
                });
              }),
              "ok");
    // The result is the stored row number 3, not the position 2 at which the row was met.
    EXPECT_EQ(found, 3);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, uint32_t>>{{2, 0x06000001}, {3, 0x0A000005}}));
    seen.clear();
    // With no row accepted the pass goes on to the last position, where row 1 fails. The two rows
    // before it have been visited by then.
    EXPECT_EQ(FailureOf([&] {
                attributes.FindRowByConstructor([&](int32_t row, EntityHandle constructor) {
                  seen.emplace_back(row, constructor.Value());
                  return false;
                });
              }),
              Bad("Invalid coded index."));
    EXPECT_EQ(seen.size(), 2u);
  }
}

// The pass for MemberRef constructors calls the visitor only for member
// references that are not marked, reading the marks as the visitor sets
// them; MethodDef rows never reach it; a damaged value fails at its own row,
// after the rows before it and never once the pass has stopped.
TEST(RowsTest, MemberRefConstructorPassSkipsMarksAndMethods) {
  constexpr uint32_t kMethod = 1 << 3 | 2;
  constexpr uint32_t kStop = 0xFFFF;  // a member reference row the visitor never stops at
  struct Case {
    const char* name;
    bool wide;                                        // a 4-byte column (0x2000 MethodDef rows)
    std::vector<uint32_t> stored;                     // the Type column, row by row
    size_t mark_count;                                // marks for rows 0 .. mark_count - 1
    std::vector<size_t> pre_marked;                   // marked before the pass
    uint32_t stop_at;                                 // the member reference row the visitor accepts
    std::vector<std::pair<int32_t, int32_t>> visits;  // (row, member reference row)
    std::string outcome;                              // the row found, or the failure
  };
  std::vector<Case> cases;
  for (bool wide : {false, true}) {
    // A short name for the helper that encodes a MemberRef row as a constructor value, row << 3 |
    // 3.
    const auto mr = ConstructorMemberRef;
    // Member 1 is marked beforehand, so rows 1 and 4 are passed over, as is the method in row 2.
    // Row 3 brings member 2 and row 5 member 3, and 0 reports that nothing was accepted.
    cases.push_back({"marked rows and methods passed over",
                     wide,
                     {mr(1), kMethod, mr(2), mr(1), mr(3)},
                     4,
                     {1},
                     kStop,
                     {{3, 2}, {5, 3}},
                     "0"});
    // Row 1 visits member 2 and marks it, so rows 2 and 4 are skipped within the same pass; row 3
    // does the same for member 3 and row 5. A pass that copied the marks at its start would visit
    // all five rows.
    cases.push_back({"the visitor's marks count at once",
                     wide,
                     {mr(2), mr(2), mr(3), mr(2), mr(3)},
                     4,
                     {},
                     kStop,
                     {{1, 2}, {3, 3}},
                     "0"});
    // With two marks, member 5 has none and is visited both times. Member 1 is inside the range,
    // so its first visit in row 3 marks it and row 4 is skipped.
    cases.push_back({"rows beyond the marks always visited",
                     wide,
                     {mr(5), mr(5), mr(1), mr(1)},
                     2,
                     {},
                     kStop,
                     {{1, 5}, {2, 5}, {3, 1}},
                     "0"});
    // The stored value 3 is a MemberRef tag with row 0. This nil reference is treated like any
    // other member, with its mark at index 0.
    cases.push_back({"row 0 visited, then marked", wide, {3, 3}, 2, {}, kStop, {{1, 0}}, "0"});
    cases.push_back({"row 0 marked", wide, {3, mr(1)}, 2, {0}, kStop, {{2, 1}}, "0"});
    cases.push_back({"MethodDef row 0 passed over", wide, {2, mr(1)}, 2, {}, kStop, {{2, 1}}, "0"});
    // The last value, 1 << 3 | 1 = 9, has a tag without a table. The pass accepts row 3 and must
    // not decode it.
    cases.push_back(
        {"stops at the accepted row", wide, {kMethod, mr(1), mr(2), 1 << 3 | 1}, 4, {}, 2, {{2, 1}, {3, 2}}, "3"});
    // Two bad values with row 0 and two with row 1. Rows 1 and 2 are passed over without a visit,
    // so the visit list is empty when row 3 fails: skipping a row must not turn into skipping the
    // check of later values.
    for (uint32_t bad : {0u, 1u, 1u << 3 | 4, 1u << 3 | 7}) {
      cases.push_back({"a damaged value behind marked rows",
                       wide,
                       {mr(1), kMethod, bad, mr(2)},
                       4,
                       {1},
                       kStop,
                       {},
                       Bad("Invalid coded index.")});
    }
  }
  cases.push_back({"MethodDef 0xFFFFFF passed over",
                   true,
                   {0xFFFFFF << 3 | 2, ConstructorMemberRef(1)},
                   2,
                   {},
                   kStop,
                   {{2, 1}},
                   "0"});
  // A method is not visited, yet its row number is still checked against 24 bits before it is
  // passed over.
  cases.push_back(
      {"MethodDef 0x1000000 fails", true, {0x1000000u << 3 | 2}, 2, {}, kStop, {}, Bad("Invalid coded index.")});
  cases.push_back(
      {"MemberRef 0x1000000 fails", true, {0x1000000u << 3 | 3}, 2, {}, kStop, {}, Bad("Invalid coded index.")});
  cases.push_back({"MemberRef 0xFFFFFF visited", true, {0xFFFFFF << 3 | 3}, 2, {}, kStop, {{1, 0xFFFFFF}}, "0"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.wide ? ", 4 bytes" : ", 2 bytes"));
    MetadataBuilder builder;
    if (c.wide) builder.RowCount(kMethodDef, 0x2000);
    std::vector<std::vector<uint32_t>> rows;
    // The parents are all 0, so they are already in order and the visits follow the stored rows.
    for (uint32_t stored : c.stored) rows.push_back({0, stored, 0});
    builder.Rows(kCustomAttribute, std::move(rows));
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    ASSERT_EQ(reader->GetTable(TableIndex::CustomAttribute).ColumnWidth(CustomAttributeTableReader::kType),
              c.wide ? 4 : 2);
    std::vector<uint8_t> marks(c.mark_count);
    for (size_t marked : c.pre_marked) marks[marked] = 1;
    std::vector<std::pair<int32_t, int32_t>> visits;
    int32_t found = -1;
    std::string outcome = FailureOf([&] {
      // The visitor marks a member after its first visit, which is how the pass comes to see each
      // marked member once. The accepted member is returned before it would be marked.
      found = reader->CustomAttributeTable().FindRowByMemberRefConstructor(marks, [&](int32_t row, int32_t member) {
        visits.emplace_back(row, member);
        if (static_cast<uint32_t>(member) == c.stop_at) return true;
        // Members past the end of the marks, such as 0xFFFFFF in the last case, have no entry to
        // set, so the index has to be tested before the write.
        if (static_cast<size_t>(member) < marks.size()) marks[static_cast<size_t>(member)] = 1;
        return false;
      });
    });
    // Folds the two outcomes into one string, so a case states either the row found or the failure
    // text.
    if (outcome == "ok") outcome = std::to_string(found);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(visits, c.visits);
  }
}

// Through a pointer table the pass goes in Parent order and skips a marked
// row wherever that order puts it.
TEST(RowsTest, MemberRefConstructorPassThroughThePointerTable) {
  // Visited by parent, the rows hold member 2 (row 2), member 2 (row 4), member 1 (row 3) and the
  // damaged value (row 1). Three passes over this order follow, differing in the marks they start
  // with and in what the visitor accepts.
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "4 bytes" : "2 bytes");
    MetadataBuilder builder;
    if (wide) builder.RowCount(kMethodDef, 0x2000);
    const auto parent = [](uint32_t row) { return HasCustomAttribute(kTypeDefTag, row); };
    // Parents 4, 1, 3, 2: the pointer table is 2, 4, 3, 1. Row 1 is damaged.
    builder.Rows(kCustomAttribute, {{parent(4), 1 << 3 | 1, 0},
                                    {parent(1), ConstructorMemberRef(2), 0},
                                    {parent(3), ConstructorMemberRef(1), 0},
                                    {parent(2), ConstructorMemberRef(2), 0}});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    const CustomAttributeTableReader attributes = reader->CustomAttributeTable();
    ASSERT_EQ(std::vector<int32_t>(attributes.Table().PointerTable().begin(), attributes.Table().PointerTable().end()),
              (std::vector<int32_t>{2, 4, 3, 1}));
    std::vector<uint8_t> marks(3);
    std::vector<std::pair<int32_t, int32_t>> visits;
    // Row 2 visits member 2 and marks it, which makes the pass skip row 4. Row 3 then visits
    // member 1, and row 1 fails.
    EXPECT_EQ(FailureOf([&] {
                attributes.FindRowByMemberRefConstructor(marks, [&](int32_t row, int32_t member) {
                  visits.emplace_back(row, member);
                  marks[static_cast<size_t>(member)] = 1;
                  return false;
                });
              }),
              Bad("Invalid coded index."));
    EXPECT_EQ(visits, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {3, 1}}));
    visits.clear();
    int32_t found = 0;
    // The marks from the first pass are still set, so no row reaches the visitor, although it
    // would accept any of them. The pass therefore runs on into the damaged row and fails there.
    EXPECT_EQ(FailureOf([&] {
                found = attributes.FindRowByMemberRefConstructor(marks, [&](int32_t row, int32_t member) {
                  visits.emplace_back(row, member);
                  return true;
                });
              }),
              Bad("Invalid coded index."));
    EXPECT_TRUE(visits.empty());
    // Only member 2 stays marked, so rows 2 and 4 are skipped and row 3 is the first to be
    // visited. Accepting it ends the pass before row 1 is decoded.
    marks = {0, 0, 1};
    EXPECT_EQ(FailureOf([&] {
                found = attributes.FindRowByMemberRefConstructor(marks, [&](int32_t row, int32_t) { return row == 3; });
              }),
              "ok");
    EXPECT_EQ(found, 3);
  }
}

// Typed handles are checked by table when they are made from an EntityHandle, and row 0 of the
// right table is allowed.
TEST(RowsTest, HandleConversions) {
  EXPECT_EQ(TypeReferenceHandle(EntityHandle(0x01000000)).RowId(), 0);
  EXPECT_EQ(MemberReferenceHandle(EntityHandle(0x0A000005)).RowId(), 5);
  // A TypeSpec, a TypeRef with the virtual bit set, a MemberRef and a zero value whose table byte
  // is 0. None is a plain TypeRef handle, so each cast has to fail.
  for (uint32_t value : {0x1B000001u, 0x81000001u, 0x0A000001u, 0u}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FailureOf([&] { TypeReferenceHandle{EntityHandle(value)}; }),
              "InvalidCastException: Specified cast is not valid.");
  }
  EXPECT_TRUE(EntityHandle(0x0A000000).IsNil());
  // The row bits are zero here as well, but the virtual bit keeps the handle from being nil.
  EXPECT_FALSE(EntityHandle(0x80000000).IsNil());
  EXPECT_EQ(EntityHandle(TypeDefinitionHandle::FromRowId(7)).Value(), 0x02000007u);
  // The reverse of the decoding above: Assembly 1 becomes 1 << 5 | 14. MethodDef has tag 0, so
  // method 3 is 3 << 5 with no tag bits visible. A table outside the coding gives 0, which is also
  // what row 0 with tag 0 looks like.
  EXPECT_EQ(HasCustomAttributeTag::ConvertToTag(EntityHandle(0x20000001)), 1u << 5 | 14);
  EXPECT_EQ(HasCustomAttributeTag::ConvertToTag(EntityHandle(0x06000003)), 3u << 5);
  EXPECT_EQ(HasCustomAttributeTag::ConvertToTag(EntityHandle(0x1E000001)), 0u);  // EncLog carries none
}

TEST(RowsTest, ColumnReadFailures) {
  MetadataBuilder builder;
  // Heap size bit 0x01 makes string columns 4 bytes wide, which is needed to store offsets this
  // large. 0x1FFFFFFF is the highest offset that a handle accepts, and 0x20000000 is one more.
  builder.HeapSizes(0x01).Rows(kTypeRef, {{0, 0x1FFFFFFF, 0x20000000}}).Rows(kMemberRef, {{0, 0, 0}});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  const TypeRefTableReader type_refs = reader->TypeRefTable();
  EXPECT_EQ(type_refs.GetName(1).Value(), 0x1FFFFFFFu);
  // Reading the cell and reading the heap fail separately: the offset is acceptable as a handle,
  // and only fetching the string finds that it lies past the end of the heap.
  EXPECT_EQ(FailureOf([&] { reader->GetString(type_refs.GetName(1)); }), Bad("Read out of bounds."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetNamespace(1); }), Bad("Row ID or heap offset is too large."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetName(2); }), Bad("Read out of bounds."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetName(0); }), Bad("Read out of bounds."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetName(-0x7FFFFFFF); }), Bad("Read out of bounds."));
  // Row 0 of MemberRef, as a nil constructor handle names it.
  EXPECT_EQ(FailureOf([&] { reader->GetMemberReference(MemberReferenceHandle(EntityHandle(0x0A000000))).Parent(); }),
            Bad("Read out of bounds."));
}

// Each column read tests its cell once against the table's rows: the first
// and the last stored row read their values (the last row's last column
// ends where the table does), every row before or after them fails, for
// 1-, 2- and 4-byte cells of each kind of column.
TEST(RowsTest, ColumnReadsAtTheEdgesOfTheTable) {
  // 0x00 gives 2-byte heap columns and 0x07 gives 4-byte ones for the string, GUID and blob heaps.
  // The column offsets after them move as well, so the edge checks run on two row layouts.
  for (uint8_t heap_sizes : {uint8_t{0x00}, uint8_t{0x07}}) {
    SCOPED_TRACE(int{heap_sizes});
    MetadataBuilder builder;
    // The first and last rows hold different values wherever a table has two rows, so a read that
    // picks the wrong row shows up. The scopes 1 << 2 | 2 and 2 << 2 | 2 name AssemblyRef 1 and 2,
    // which is why 0x23000001 and 0x23000002 are expected below.
    builder.HeapSizes(heap_sizes)
        .Rows(kModule, {{7, 0, 0, 0, 0}})
        .Rows(kTypeRef, {{1 << 2 | 2, 0x11, 0x21}, {2 << 2 | 2, 0x12, 0x22}})
        .Rows(kTypeDef, {{0x101, 0, 0, 0, 1, 1}, {0x102, 0, 0, 0, 1, 2}})
        .Rows(kConstant, {{0x31, 0, 1 << 2, 0}, {0x32, 0, 1 << 2, 0}})
        .RowCount(kMethodDef, 2);
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    // From here to the end of the block this type hides the function Read, so the reader has to be
    // opened before it.
    struct Read {
      const char* name;
      int32_t rows;
      std::function<uint32_t(int32_t)> read;
      uint32_t first, last;  // the values of row 1 and of the last row
    };
    const Read kReads[] = {
        {"Module Generation (2 bytes)", 1,
         [&](int32_t r) {
           return reader->GetTable(TableIndex::Module).ReadFixed(r, NamedColumn(TableIndex::Module, "Generation"));
         },
         7, 7},
        {"Constant Type (1 byte)", 2,
         [&](int32_t r) {
           return reader->GetTable(TableIndex::Constant).ReadFixed(r, NamedColumn(TableIndex::Constant, "Type"));
         },
         0x31, 0x32},
        {"TypeDef Flags (4 bytes)", 2, [&](int32_t r) { return reader->TypeDefTable().GetFlags(r); }, 0x101, 0x102},
        {"TypeDef MethodList (last column)", 2,
         [&](int32_t r) { return static_cast<uint32_t>(reader->TypeDefTable().GetMethodStart(r)); }, 1, 2},
        {"TypeRef ResolutionScope", 2, [&](int32_t r) { return reader->TypeRefTable().GetResolutionScope(r).Value(); },
         0x23000001, 0x23000002},
        {"TypeRef TypeName", 2, [&](int32_t r) { return reader->TypeRefTable().GetName(r).Value(); }, 0x11, 0x12},
        {"TypeRef TypeNamespace (last column)", 2,
         [&](int32_t r) { return reader->TypeRefTable().GetNamespace(r).Value(); }, 0x21, 0x22},
    };
    for (const Read& read : kReads) {
      SCOPED_TRACE(read.name);
      uint32_t value = 0;
      EXPECT_EQ(FailureOf([&] { value = read.read(1); }), "ok");
      EXPECT_EQ(value, read.first);
      EXPECT_EQ(FailureOf([&] { value = read.read(read.rows); }), "ok");
      EXPECT_EQ(value, read.last);
      // One row past the end, row 0, negative rows down to the smallest 32-bit integer, the first
      // row above 24 bits and the largest integer. The extreme values would overflow a row offset
      // computed in 32 bits, so they show that the bound is tested before such a result is used.
      for (int32_t row : {read.rows + 1, 0, -1, -0x7FFFFFFF - 1, 0x1000000, 0x7FFFFFFF}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(FailureOf([&] { read.read(row); }), Bad("Read out of bounds."));
      }
    }
  }
}

// The columns start with the hash algorithm and then major, minor, build and revision. The stored
// 0xFFFF must come back as 65535, not as a negative number. An image without an Assembly row opens
// normally and fails only when the assembly is asked for.
TEST(RowsTest, AssemblyDefinition) {
  MetadataBuilder builder;
  builder.Rows(kAssembly, {{0x8004, 0xFFFF, 0, 0, 1, 0, 0, 0, 0}});
  const BuiltMetadata metadata = builder.Build();
  EXPECT_EQ(Read(metadata)->GetAssemblyDefinition().GetVersion(), (Version{65535, 0, 0, 1}));
  const BuiltMetadata module = MetadataBuilder().Build();
  EXPECT_EQ(FailureOf([&] { Read(module)->GetAssemblyDefinition(); }),
            "InvalidOperationException: Metadata image doesn't represent an assembly.");
}

TEST(RowsTest, AttributeRangeOfOneParent) {
  MetadataBuilder builder;
  const auto parent = [](uint32_t row) { return HasCustomAttribute(kTypeDefTag, row); };
  // Stored 5, 3, 4, 3: positions (pointer table 2, 4, 3, 1) group by parent.
  builder.Rows(kCustomAttribute, {{parent(5), 0, 0}, {parent(3), 0, 0}, {parent(4), 0, 0}, {parent(3), 0, 0}});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  // Collects stored row numbers, not positions in the pointer table: the attribute of parent 5 is
  // at position 4 but comes back as row 1.
  const auto rows_of = [&](int32_t type_def) {
    std::vector<int32_t> rows;
    for (CustomAttributeHandle h : reader->GetCustomAttributes(TypeDefinitionHandle::FromRowId(type_def))) {
      rows.push_back(h.RowId());
    }
    return rows;
  };
  const std::vector<int32_t> three = rows_of(3);
  // Compared as a set because both rows have the same parent, so this check does not depend on
  // their order within the group.
  EXPECT_EQ(std::set<int32_t>(three.begin(), three.end()), (std::set<int32_t>{2, 4}));
  EXPECT_EQ(rows_of(4), (std::vector<int32_t>{3}));
  EXPECT_EQ(rows_of(5), (std::vector<int32_t>{1}));
  int32_t first = 0, last = 0;
  // No attribute has this parent. The range comes back as 1 to 0, so a loop from first to last
  // runs zero times.
  reader->CustomAttributeTable().GetAttributeRange(TypeDefinitionHandle::FromRowId(9), first, last);
  EXPECT_EQ(std::make_pair(first, last), std::make_pair(1, 0));

  // Declared sorted: plain row ranges.
  const BuiltMetadata sorted =
      MetadataBuilder().Rows(kCustomAttribute, {{parent(1), 0, 0}, {parent(2), 0, 0}, {parent(2), 0, 0}}).Build();
  // Both ends are 1-based and inclusive: parent 2 holds rows 2 and 3.
  Read(sorted)->CustomAttributeTable().GetAttributeRange(TypeDefinitionHandle::FromRowId(2), first, last);
  EXPECT_EQ(std::make_pair(first, last), std::make_pair(2, 3));
}

// A TypeDef stores only where its methods begin, and its list ends where the next one begins. The
// starts 1, 1 and 3 leave TypeDef 1 empty, give methods 1 and 2 to TypeDef 2 and methods 3 and 4
// to TypeDef 3.
TEST(RowsTest, DeclaringTypeOfAMethod) {
  MetadataBuilder builder;
  builder.Rows(kTypeDef, {{0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 3}}).RowCount(kMethodDef, 4);
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  struct Case {
    int32_t method;
    int32_t type;
  };
  // Method 1 is the case to watch: two types start at it, and the later one owns it. Method 5 is
  // past the four stored rows and gives 0, not a failure.
  for (const Case& c : {Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{4, 3}, Case{5, 0}}) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(reader->GetDeclaringType(c.method), c.type);
  }
  EXPECT_EQ(reader->GetDeclaringType(MethodDefinitionHandle::FromRowId(3)).RowId(), 3);

  // Through a MethodPtr table (uncompressed stream): method 1 sits at
  // position 3 of the method lists.
  builder.TableStreamName("#-").Rows(kMethodPtr, {{2}, {3}, {1}, {4}});
  // The same builder is built a second time, so the TypeDef and MethodDef rows from above stay in
  // place and only the indirection is new. The lists now count positions in MethodPtr.
  const BuiltMetadata indirect = builder.Build();
  const auto indirect_reader = Read(indirect);
  // Position 3 falls into the list of TypeDef 3. Method 2 sits at position 1, where TypeDef 1 is
  // empty, so it belongs to TypeDef 2.
  EXPECT_EQ(indirect_reader->GetDeclaringType(1), 3);
  EXPECT_EQ(indirect_reader->GetDeclaringType(2), 2);
  EXPECT_EQ(indirect_reader->GetDeclaringType(9), 0);  // not in MethodPtr: row 0
}

}  // namespace
}  // namespace tarvel::testing

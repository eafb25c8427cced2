#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>

#include "inspect/Inspection.h"
#include "platform/Text.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataTestUtil.h"

namespace tarvel::testing {
namespace {

constexpr int kTypeRef = 0x01, kTypeDef = 0x02, kMethodPtr = 0x05, kMethodDef = 0x06, kMemberRef = 0x0A,
              kCustomAttribute = 0x0C, kTypeSpec = 0x1B, kAssembly = 0x20;
constexpr int kAssemblyTag = 14, kTypeDefTag = 3;

// The attribute walk the inspection runs: the value of the first attribute
// whose constructor's TypeRef is named `name` (ASCII).
std::optional<std::vector<uint8_t>> FindAttributeValue(const MetadataReader& reader, std::u16string_view name) {
  return GetAttributeValue(reader, Utf16ToUtf8(name));
}

TEST(RowsTest, AttributeWalkFindsTheFirstMatchInParentOrder) {
  MetadataBuilder builder;
  const auto name = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
  const auto other = static_cast<uint32_t>(builder.AddString("Other"));
  const auto value = static_cast<uint32_t>(builder.AddBlob({1, 0, 3, 'a', 'b', 'c', 0, 0}));
  const auto later_value = static_cast<uint32_t>(builder.AddBlob({1, 0, 0, 0}));
  builder.Rows(kTypeRef, {{0, other, 0}, {0, name, 0}})
      .Rows(kTypeSpec, {{0}})
      .Rows(kMemberRef, {{MetadataBuilder::MemberRefParentTypeRef(1), 0, 0},
                         {MetadataBuilder::MemberRefParentTypeRef(2), 0, 0},
                         {1 << 3 | 4, 0, 0}})  // TypeSpec 1
      .Rows(kAssembly, {{0, 1, 0, 0, 0, 0, 0, 0, 0}})
      // Stored out of Parent order: the walk meets row 4 (TypeDef 1) first.
      .Rows(kCustomAttribute, {{MetadataBuilder::HasCustomAttribute(kAssemblyTag, 1), MetadataBuilder::CustomAttributeTypeMemberRef(3), 0},
                               {MetadataBuilder::HasCustomAttribute(kAssemblyTag, 1), MetadataBuilder::CustomAttributeTypeMemberRef(1), 0},
                               {MetadataBuilder::HasCustomAttribute(kAssemblyTag, 1), MetadataBuilder::CustomAttributeTypeMemberRef(2), value},
                               {MetadataBuilder::HasCustomAttribute(kTypeDefTag, 1), MetadataBuilder::CustomAttributeTypeMemberRef(2), later_value}});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  EXPECT_EQ(FindAttributeValue(*reader, u"TargetFrameworkAttribute"), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(FindAttributeValue(*reader, u"Missing"), std::nullopt);

  // Declared sorted, the rows are walked as stored.
  const BuiltMetadata sorted = builder.Sorted(uint64_t{1} << kCustomAttribute).Build();
  EXPECT_EQ(FindAttributeValue(*Read(sorted), u"TargetFrameworkAttribute"),
            (std::vector<uint8_t>{1, 0, 3, 'a', 'b', 'c', 0, 0}));
}

// With 0x2000 MethodDef rows the CustomAttributeType column takes 4 bytes;
// the walk reads it in stored order, stops at the first match and fails at a
// damaged constructor before it, never at one behind it.
TEST(RowsTest, AttributeWalkOverAFourByteConstructorColumn) {
  constexpr uint32_t kAbove24Bits = 0x40000003;  // MemberRef row 0x8000000
  const uint32_t other = MetadataBuilder::CustomAttributeTypeMemberRef(1);
  const uint32_t sought = MetadataBuilder::CustomAttributeTypeMemberRef(2);
  const uint32_t method = 1 << 3 | 2;  // MethodDef row 1
  struct Case {
    const char* name;
    std::vector<uint32_t> constructors;
    std::string outcome;  // "found", "none" or the failure's message
  };
  const Case kCases[] = {
      {"match after others", {other, method, other, sought, other}, "found"},
      {"no match", {other, method, other}, "none"},
      {"damage behind the match", {sought, kAbove24Bits}, "found"},
      {"damage before the match", {other, kAbove24Bits, sought}, Bad("Invalid coded index.")},
      {"match in the last row", {method, method, sought}, "found"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MetadataBuilder builder;
    const auto name = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
    const auto other_name = static_cast<uint32_t>(builder.AddString("Other"));
    const auto value = static_cast<uint32_t>(builder.AddBlob({1, 0, 0, 0}));
    std::vector<std::vector<uint32_t>> attributes;
    for (uint32_t constructor : c.constructors) {
      attributes.push_back({MetadataBuilder::HasCustomAttribute(kAssemblyTag, 1), constructor, value});
    }
    builder.RowCount(kMethodDef, 0x2000)
        .Rows(kTypeRef, {{0, other_name, 0}, {0, name, 0}})
        .Rows(kMemberRef, {{MetadataBuilder::MemberRefParentTypeRef(1), 0, 0},
                           {MetadataBuilder::MemberRefParentTypeRef(2), 0, 0}})
        .Rows(kAssembly, {{0, 1, 0, 0, 0, 0, 0, 0, 0}})
        .Rows(kCustomAttribute, std::move(attributes));
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    ASSERT_EQ(reader->GetTable(TableIndex::CustomAttribute).ColumnWidth(1), 4);
    ASSERT_TRUE(reader->GetTable(TableIndex::CustomAttribute).PointerTable().empty());
    std::string outcome;
    const std::string failure = FailureOf([&] {
      outcome = FindAttributeValue(*reader, u"TargetFrameworkAttribute") ? "found" : "none";
    });
    EXPECT_EQ(failure == "ok" ? outcome : failure, c.outcome);
  }
}

TEST(RowsTest, CodedIndexDecoding) {
  struct Case {
    const char* name;
    int table;
    int32_t column;
    uint32_t stored;
    std::string result;  // handle in hex, or the failure
  };
  const Case kCases[] = {
      {"Type MemberRef row 0", kCustomAttribute, 1, 0x0003, "0a000000"},
      {"Type tag 1", kCustomAttribute, 1, 0x0001, Bad("Invalid coded index.")},
      {"Type tag 4", kCustomAttribute, 1, 0x0004 | 1 << 3, Bad("Invalid coded index.")},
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
    std::vector<uint32_t> row(c.table == kCustomAttribute || c.table == kMemberRef || c.table == kTypeRef ? 3 : 0, 0);
    row[static_cast<size_t>(c.column)] = c.stored;
    builder.Rows(c.table, {row});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    std::string result;
    const std::string failure = FailureOf([&] {
      EntityHandle handle;
      if (c.table == kCustomAttribute) {
        handle = c.column == 0 ? reader->CustomAttributeTable().GetParent(1) : reader->CustomAttributeTable().GetConstructor(1);
      } else if (c.table == kMemberRef) {
        handle = reader->MemberRefTable().GetClass(1);
      } else {
        handle = reader->TypeRefTable().GetResolutionScope(1);
      }
      char text[9];
      std::snprintf(text, sizeof text, "%08x", handle.Value());
      result = text;
    });
    EXPECT_EQ(failure == "ok" ? result : failure, c.result);
  }

  // A 4-byte CustomAttributeType column: row 0x8000000 is above 24 bits.
  MetadataBuilder builder;
  builder.RowCount(kMethodDef, 0x2000).Rows(kCustomAttribute, {{0, 0x40000003, 0}});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  EXPECT_EQ(FailureOf([&] { reader->CustomAttributeTable().GetConstructor(1); }), Bad("Invalid coded index."));
}

TEST(RowsTest, HandleConversions) {
  EXPECT_EQ(TypeReferenceHandle(EntityHandle(0x01000000)).RowId(), 0);
  EXPECT_EQ(MemberReferenceHandle(EntityHandle(0x0A000005)).RowId(), 5);
  for (uint32_t value : {0x1B000001u, 0x81000001u, 0x0A000001u, 0u}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(FailureOf([&] { TypeReferenceHandle{EntityHandle(value)}; }),
              "InvalidCastException: Specified cast is not valid.");
  }
  EXPECT_TRUE(EntityHandle(0x0A000000).IsNil());
  EXPECT_FALSE(EntityHandle(0x80000000).IsNil());
  EXPECT_EQ(EntityHandle(TypeDefinitionHandle::FromRowId(7)).Value(), 0x02000007u);
  EXPECT_EQ(HasCustomAttributeTag::ConvertToTag(EntityHandle(0x20000001)), 1u << 5 | 14);
  EXPECT_EQ(HasCustomAttributeTag::ConvertToTag(EntityHandle(0x06000003)), 3u << 5);
  EXPECT_EQ(HasCustomAttributeTag::ConvertToTag(EntityHandle(0x1E000001)), 0u);  // EncLog carries none
}

TEST(RowsTest, ColumnReadFailures) {
  MetadataBuilder builder;
  builder.HeapSizes(0x01).Rows(kTypeRef, {{0, 0x1FFFFFFF, 0x20000000}}).Rows(kMemberRef, {{0, 0, 0}});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  const TypeRefTableReader type_refs = reader->TypeRefTable();
  EXPECT_EQ(type_refs.GetName(1).Value(), 0x1FFFFFFFu);
  EXPECT_EQ(FailureOf([&] { reader->GetString(type_refs.GetName(1)); }), Bad("Read out of bounds."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetNamespace(1); }), Bad("Row ID or heap offset is too large."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetName(2); }), Bad("Read out of bounds."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetName(0); }), Bad("Read out of bounds."));
  EXPECT_EQ(FailureOf([&] { type_refs.GetName(-0x7FFFFFFF); }), Bad("Read out of bounds."));
  // Row 0 of MemberRef, as a nil constructor handle names it.
  EXPECT_EQ(FailureOf([&] { reader->GetMemberReference(MemberReferenceHandle(EntityHandle(0x0A000000))).Parent(); }),
            Bad("Read out of bounds."));
}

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
  const auto parent = [](uint32_t row) { return MetadataBuilder::HasCustomAttribute(kTypeDefTag, row); };
  // Stored 5, 3, 4, 3: positions (pointer table 2, 4, 3, 1) group by parent.
  builder.Rows(kCustomAttribute, {{parent(5), 0, 0}, {parent(3), 0, 0}, {parent(4), 0, 0}, {parent(3), 0, 0}});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  const auto rows_of = [&](int32_t type_def) {
    std::vector<int32_t> rows;
    for (CustomAttributeHandle h : reader->GetCustomAttributes(TypeDefinitionHandle::FromRowId(type_def))) {
      rows.push_back(h.RowId());
    }
    return rows;
  };
  const std::vector<int32_t> three = rows_of(3);
  EXPECT_EQ(std::set<int32_t>(three.begin(), three.end()), (std::set<int32_t>{2, 4}));
  EXPECT_EQ(rows_of(4), (std::vector<int32_t>{3}));
  EXPECT_EQ(rows_of(5), (std::vector<int32_t>{1}));
  int32_t first = 0, last = 0;
  reader->CustomAttributeTable().GetAttributeRange(TypeDefinitionHandle::FromRowId(9), first, last);
  EXPECT_EQ(std::make_pair(first, last), std::make_pair(1, 0));

  // Declared sorted: plain row ranges.
  const BuiltMetadata sorted = MetadataBuilder().Rows(kCustomAttribute, {{parent(1), 0, 0}, {parent(2), 0, 0}, {parent(2), 0, 0}}).Build();
  Read(sorted)->CustomAttributeTable().GetAttributeRange(TypeDefinitionHandle::FromRowId(2), first, last);
  EXPECT_EQ(std::make_pair(first, last), std::make_pair(2, 3));
}

TEST(RowsTest, DeclaringTypeOfAMethod) {
  MetadataBuilder builder;
  builder.Rows(kTypeDef, {{0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 1, 3}}).RowCount(kMethodDef, 4);
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  struct Case {
    int32_t method;
    int32_t type;
  };
  for (const Case& c : {Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{4, 3}, Case{5, 0}}) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(reader->GetDeclaringType(c.method), c.type);
  }
  EXPECT_EQ(reader->GetDeclaringType(MethodDefinitionHandle::FromRowId(3)).RowId(), 3);

  // Through a MethodPtr table (uncompressed stream): method 1 sits at
  // position 3 of the method lists.
  builder.TableStreamName("#-").Rows(kMethodPtr, {{2}, {3}, {1}, {4}});
  const BuiltMetadata indirect = builder.Build();
  const auto indirect_reader = Read(indirect);
  EXPECT_EQ(indirect_reader->GetDeclaringType(1), 3);
  EXPECT_EQ(indirect_reader->GetDeclaringType(2), 2);
  EXPECT_EQ(indirect_reader->GetDeclaringType(9), 0);  // not in MethodPtr: row 0
}

}  // namespace
}  // namespace tarvel::testing

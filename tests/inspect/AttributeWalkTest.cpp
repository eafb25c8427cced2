// The attribute walk the inspection runs over the CustomAttribute table: the
// value of the first attribute whose constructor's TypeRef is named as asked.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "inspect/Inspection.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "support/MetadataTables.h"

namespace tarvel::testing {
namespace {

using namespace ::tarvel::testing::tables;

// The attribute walk the inspection runs: the value of the first attribute
// whose constructor's TypeRef is named `name` (ASCII).
std::optional<std::vector<uint8_t>> FindAttributeValue(const MetadataReader& reader, std::u16string_view name) {
  const std::optional<std::span<const uint8_t>> value = GetAttributeValue(reader, Utf16ToUtf8(name));
  if (!value) return std::nullopt;
  return std::vector<uint8_t>(value->begin(), value->end());
}

TEST(AttributeWalkTest, AttributeWalkFindsTheFirstMatchInParentOrder) {
  MetadataBuilder builder;
  const auto name = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
  const auto other = static_cast<uint32_t>(builder.AddString("Other"));
  const auto value = static_cast<uint32_t>(builder.AddBlob({1, 0, 3, 'a', 'b', 'c', 0, 0}));
  const auto later_value = static_cast<uint32_t>(builder.AddBlob({1, 0, 0, 0}));
  builder.Rows(kTypeRef, {{0, other, 0}, {0, name, 0}})
      .Rows(kTypeSpec, {{0}})
      .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0},
                         {MemberRefParent(kParentTypeRef, 2), 0, 0},
                         {1 << 3 | 4, 0, 0}})  // TypeSpec 1
      .Rows(kAssembly, {{0, 1, 0, 0, 0, 0, 0, 0, 0}})
      // Stored out of Parent order: the walk meets row 4 (TypeDef 1) first.
      .Rows(kCustomAttribute, {{HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(3), 0},
                               {HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(1), 0},
                               {HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(2), value},
                               {HasCustomAttribute(kTypeDefTag, 1), ConstructorMemberRef(2), later_value}});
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
TEST(AttributeWalkTest, AttributeWalkOverAFourByteConstructorColumn) {
  constexpr uint32_t kAbove24Bits = 0x40000003;  // MemberRef row 0x8000000
  const uint32_t other = ConstructorMemberRef(1);
  const uint32_t sought = ConstructorMemberRef(2);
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
      attributes.push_back({HasCustomAttribute(kAssemblyTag, 1), constructor, value});
    }
    builder.RowCount(kMethodDef, 0x2000)
        .Rows(kTypeRef, {{0, other_name, 0}, {0, name, 0}})
        .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0}, {MemberRefParent(kParentTypeRef, 2), 0, 0}})
        .Rows(kAssembly, {{0, 1, 0, 0, 0, 0, 0, 0, 0}})
        .Rows(kCustomAttribute, std::move(attributes));
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    ASSERT_EQ(reader->GetTable(TableIndex::CustomAttribute).ColumnWidth(1), 4);
    ASSERT_TRUE(reader->GetTable(TableIndex::CustomAttribute).PointerTable().empty());
    std::string outcome;
    const std::string failure =
        FailureOf([&] { outcome = FindAttributeValue(*reader, u"TargetFrameworkAttribute") ? "found" : "none"; });
    EXPECT_EQ(failure == "ok" ? outcome : failure, c.outcome);
  }
}

}  // namespace
}  // namespace tarvel::testing

// The inspection over Windows Runtime metadata: the target framework is
// found through the projection, and damage that only the projection reads
// is reported like any other.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "inspect/Inspection.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "reader/metadata/PEReaderExtensions.h"
#include "reader/metadata/WinRTBuilder.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "support/ImageBuilder.h"
#include "support/TempTree.h"

namespace tarvel::testing {
namespace {

// An assembly whose first attributes are a member of the projected
// IClosable (presented as IDisposable) and a generic attribute, then its
// TargetFrameworkAttribute. `tfa_type_ref` gives the TFA's TypeRef row.
BuiltMetadata AssemblyWithTargetFramework(std::string_view version, uint32_t& tfa_type_ref) {
  WinRTBuilder builder(version);
  builder.Assembly(1, 2, 3, 4);
  const uint32_t closable = builder.TypeRef("Windows.Foundation", "IClosable");
  const uint32_t generic = builder.TypeRef("Sample", "GenericAttribute`1");
  tfa_type_ref = builder.TypeRef("System.Runtime.Versioning", "TargetFrameworkAttribute");
  const uint32_t closable_member = builder.MemberRef(MemberRefParent(kParentTypeRef, closable));
  const uint32_t generic_spec = builder.TypeSpec({0x15, 0x12, static_cast<uint8_t>(generic << 2 | 1), 1, 0x08});
  const uint32_t generic_member = builder.MemberRef(MemberRefParent(kParentTypeSpec, generic_spec));
  const uint32_t tfa_member = builder.MemberRef(MemberRefParent(kParentTypeRef, tfa_type_ref));
  std::vector<uint8_t> value = {0x01, 0x00, 24};
  for (char c : std::string_view(".NETCoreApp,Version=v8.0")) value.push_back(static_cast<uint8_t>(c));
  value.insert(value.end(), {0x01, 0x00, 0x54, 0x0E, 20});
  for (char c : std::string_view("FrameworkDisplayName\x08.NET 8.0")) value.push_back(static_cast<uint8_t>(c));
  const uint32_t on_assembly = HasCustomAttribute(kAssemblyTag, 1);
  builder.CustomAttribute(on_assembly, ConstructorMemberRef(closable_member), builder.Blob({1, 0, 0, 0}));
  builder.CustomAttribute(on_assembly, ConstructorMemberRef(generic_member), builder.Blob({1, 0, 0, 0}));
  builder.CustomAttribute(on_assembly, ConstructorMemberRef(tfa_member), builder.Blob(value));
  return builder.Build();
}

struct Inspected {
  std::optional<std::string> result;
  std::string errors;
};

// The inspection of a PE image written to a file around the metadata: the
// report text of an assembly, the message of a malformed image.
Inspected Inspect(const BuiltMetadata& metadata) {
  const TestImage image = ImageBuilder().Metadata(metadata.bytes).Build();
  TempTree tree;
  tree.Touch("image.winmd", std::string(image.bytes.begin(), image.bytes.end()));
  FrameworkCache cache;
  const InspectionOutcome outcome = InspectFile(platform::FromDisplayText(tree.Path("image.winmd")), cache);
  Inspected inspected;
  if (outcome.kind == InspectionOutcome::Kind::kAssembly) inspected.result = outcome.text;
  if (outcome.kind == InspectionOutcome::Kind::kMalformed) inspected.errors = outcome.text;
  return inspected;
}

TEST(ProjectionTest, TargetFrameworkIsFoundAndPrintedAsForOrdinaryMetadata) {
  for (std::string_view version : {kWinRT, kManagedWinRT, std::string_view("v4.0.30319")}) {
    SCOPED_TRACE(version);
    uint32_t tfa_type_ref = 0;
    const BuiltMetadata metadata = AssemblyWithTargetFramework(version, tfa_type_ref);
    const Inspected inspected = Inspect(metadata);
    EXPECT_EQ(inspected.result, ".NET Core 8.0, v1.2.3.4");
    EXPECT_EQ(inspected.errors, "");

    // The walk meets the projection: the IClosable member's attribute
    // answers to the projected name only under Windows Runtime metadata.
    const auto reader = Read(metadata);
    EXPECT_EQ(GetAttributeValue(*reader, "IDisposable").has_value(), version != "v4.0.30319");
    EXPECT_EQ(GetAttributeValue(*reader, "IClosable").has_value(), version == "v4.0.30319");
  }
}

TEST(ProjectionTest, DamageThatOnlyTheProjectionReadsIsReported) {
  uint32_t tfa_type_ref = 0;
  BuiltMetadata metadata = AssemblyWithTargetFramework(kWinRT, tfa_type_ref);
  // TypeNamespace of the attribute class far beyond the #Strings heap: the
  // plain walk reads only its TypeName.
  metadata.PatchUInt16(metadata.CellOffset(kTypeRef, static_cast<int32_t>(tfa_type_ref), 2), 0x7000);

  const Inspected inspected = Inspect(metadata);
  EXPECT_EQ(inspected.result, std::nullopt);
  EXPECT_EQ(inspected.errors, "Read out of bounds.");

  const TestImage image = ImageBuilder().Metadata(metadata.bytes).Build();
  PEReader pe_reader(
      std::make_unique<ReadOnlyUnmanagedMemoryStream>(image.bytes.data(), static_cast<int32_t>(image.bytes.size())));
  const std::unique_ptr<MetadataReader> plain = GetMetadataReader(&pe_reader, MetadataReaderOptions::None);
  FrameworkCache cache;
  EXPECT_EQ(GetTargetFramework(*plain, cache), u".NET Core 8.0");
}

}  // namespace
}  // namespace tarvel::testing

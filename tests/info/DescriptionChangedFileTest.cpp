// Files cut short or written while DescribeFile reads them, through the
// seams that change a file right after a view of it is mapped or a block of
// it is copied: whatever the readers made of the bytes, a description or a
// malformed image, is dropped, and the file fails with IOException
// "Unexpected stream end." as the tool's inspection of it does. POSIX only:
// Windows refuses to cut a file open here.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "inspect/AssemblyDescription.h"
#include "inspect/Inspection.h"
#include "platform/File.h"
#include "platform/MappingTestHook.h"
#include "platform/NativeString.h"
#include "reader/metadata/MetadataThrow.h"
#include "reader/pe/BlockTestHook.h"
#include "reader/pe/MemoryBlockProvider.h"
#include "support/Corpus.h"
#include "support/CutFile.h"
#include "support/ImageBuilder.h"
#include "support/MappedAbove.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"
#include "support/TempTree.h"

namespace tarvel {
namespace {

using namespace ::tarvel::testing::tables;
using detail::StreamMemoryBlockProvider;
using testing::ImageBuilder;
using testing::MetadataBuilder;

constexpr size_t kPage = 4096;

// The length the seams cut a file to; the bytes are written back whole
// after the cut when g_write_back is set.
std::uintmax_t g_cut_length = 0;
bool g_write_back = false;

void CutShort(const platform::File& file) { testing::CutFileShort(file.FullPath(), g_cut_length, g_write_back); }

struct SeamsReset {
  ~SeamsReset() {
    platform::SetViewMappedHook(nullptr);
    SetBlockCopiedHook(nullptr);
  }
};

// An assembly 1.2.3.4 for .NET 8 whose metadata is mapped (above the
// threshold), its framework value in the last page; zeros in its place
// would read as "Unknown".
struct LargeAssembly {
  std::string bytes;
  size_t framework_offset = 0;
};

LargeAssembly MakeLargeAssembly() {
  MetadataBuilder builder;
  const auto name = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
  const auto name_space = static_cast<uint32_t>(builder.AddString("System.Runtime.Versioning"));
  builder.AddBlob(std::vector<uint8_t>(size_t{kMemoryMapThresholdForTests} + 40000, 0x55));
  const std::string framework = ".NETCoreApp,Version=v8.0";
  std::vector<uint8_t> blob{0x01, 0x00, static_cast<uint8_t>(framework.size())};
  blob.insert(blob.end(), framework.begin(), framework.end());
  blob.insert(blob.end(), {0x00, 0x00});
  const auto value = static_cast<uint32_t>(builder.AddBlob(blob));
  builder.HeapSizes(0x04)
      .Rows(kTypeRef, {{0, name, name_space}})
      .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0}})
      .Rows(kCustomAttribute, {{HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(1), value}})
      .Rows(kAssembly, {{0, 1, 2, 3, 4, 0, 0, 0, 0}});
  const testing::BuiltMetadata metadata = builder.Build();
  const testing::TestImage image = ImageBuilder().Metadata(metadata.bytes).Build();
  LargeAssembly assembly;
  assembly.bytes.assign(image.bytes.begin(), image.bytes.end());
  assembly.framework_offset = image.metadata_offset + static_cast<size_t>(metadata.stream_offsets.at("#Blob")) + value;
  return assembly;
}

// The description as "kind framework, vVERSION" (or the malformed image's
// message), or the failure's kind and message.
std::string Described(const platform::NativeString& path) {
  FrameworkCache cache;
  try {
    const AssemblyDescription description = DescribeFile(path, cache);
    switch (description.kind) {
      case AssemblyDescription::Kind::kAssembly:
        return "assembly " + description.framework + ", v" + std::to_string(description.version.major) + "." +
               std::to_string(description.version.minor) + "." + std::to_string(description.version.build) + "." +
               std::to_string(description.version.revision);
      case AssemblyDescription::Kind::kModule:
        return "module " + description.module_name;
      case AssemblyDescription::Kind::kMalformed:
        return "malformed " + description.message;
      default:
        return "other";
    }
  } catch (const Exception& failure) {
    return std::string(failure.KindName()) + ": " + failure.Message();
  }
}

// The tool's inspection of the same file, in the same terms.
std::string Inspected(const platform::NativeString& path) {
  FrameworkCache cache;
  try {
    const InspectionOutcome outcome = InspectFile(path, cache);
    switch (outcome.kind) {
      case InspectionOutcome::Kind::kAssembly:
        return "assembly " + outcome.text;
      case InspectionOutcome::Kind::kMalformed:
        return outcome.text == kNotAnAssemblyMessage ? "module" : "malformed " + outcome.text;
      case InspectionOutcome::Kind::kNotAnAssembly:
        break;
    }
    return "other";
  } catch (const Exception& failure) {
    return std::string(failure.KindName()) + ": " + failure.Message();
  }
}

TEST(DescriptionChangedFileTest, AFileChangedUnderTheReadsFailsAsTheToolsInspectionDoes) {
  const testing::MappedAboveTestThreshold mapped_above;
  const SeamsReset reset;
  const LargeAssembly large = MakeLargeAssembly();
  ASSERT_GT(large.bytes.size(), size_t{kMemoryMapThresholdForTests} + kPage);
  // 80 KiB, its metadata below the mapping threshold: copied.
  const std::string small =
      testing::ReadWholeFile(testing::TestDataPath("libhexbox1.5-cil/Be.Windows.Forms.HexBox.dll"));
  const std::string module = testing::ReadWholeFile(testing::TestDataPath("synthetic/plain.netmodule"));
  const std::string kCutShort = "IOException: Unexpected stream end.";
  struct Case {
    const char* name;
    const std::string* bytes;
    bool mapped;  // the seam after a mapped view, else after a copied block
    size_t cut;
    bool write_back;
    std::string expected;
  };
  const Case kCases[] = {
      {"mapped, not cut", &large.bytes, true, large.bytes.size(), false, "assembly .NET Core 8.0, v1.2.3.4"},
      {"mapped, framework value's page cut off", &large.bytes, true,
       large.framework_offset - large.framework_offset % kPage, false, kCutShort},
      {"mapped, cut inside the value's page", &large.bytes, true, large.framework_offset, false, kCutShort},
      {"mapped, cut and written back", &large.bytes, true, large.framework_offset, true, kCutShort},
      {"mapped, emptied", &large.bytes, true, 0, false, kCutShort},
      {"copied, not cut", &small, false, small.size(), false, "assembly .NET Framework 4.5, v1.5.0.0"},
      {"copied, cut below the copied bytes", &small, false, kPage / 2, false, kCutShort},
      {"copied, cut past the copied bytes", &small, false, small.size() - 1, false, kCutShort},
      {"copied, cut and written back", &small, false, kPage / 2, true, kCutShort},
      {"copied module, not cut", &module, false, module.size(), false, "module"},
      // Read whole by the first read, before the file's status was taken:
      // the file as it then was.
      {"copied module read whole, cut", &module, false, 100, false, "module"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    tree.Touch("file.dll", *c.bytes);
    const platform::NativeString path = platform::FromDisplayText(tree.Path("file.dll"));
    g_cut_length = c.cut;
    g_write_back = c.write_back;
    platform::SetViewMappedHook(c.mapped ? CutShort : nullptr);
    SetBlockCopiedHook(c.mapped ? nullptr : CutShort);
    const std::string described = Described(path);
    EXPECT_EQ(described.rfind(c.expected, 0), 0u) << described;
    // The tool's inspection, over the file as it was before the cut.
    tree.Touch("file.dll", *c.bytes);
    const std::string inspected = Inspected(path);
    if (c.expected == kCutShort) {
      EXPECT_EQ(inspected, kCutShort);
    } else {
      EXPECT_EQ(inspected.rfind(c.expected.substr(0, c.expected.find(' ')), 0), 0u) << inspected;
    }
  }
}

}  // namespace
}  // namespace tarvel

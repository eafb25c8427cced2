// Readers over a mapped metadata block whose file is cut short while they
// read it, with no inspection above them: the PE and metadata readers
// themselves fail with IOException "Unexpected stream end." rather than
// hand out the zeros that the lost pages read as. POSIX only: Windows
// refuses to cut a mapped file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MetadataTestUtil.h"
#include "platform/File.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/PEReaderExtensions.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/MemoryBlockProvider.h"
#include "reader/pe/PEReader.h"
#include "support/ImageBuilder.h"
#include "support/MappedAbove.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"
#include "support/TempTree.h"

namespace tarvel::testing {
namespace {

using namespace ::tarvel::testing::tables;
using ::tarvel::detail::StreamMemoryBlockProvider;
namespace fs = std::filesystem;

constexpr size_t kPage = 4096;
constexpr std::string_view kLostPage = "IOException: Unexpected stream end.";

std::vector<uint8_t> FrameworkBlob(std::string_view framework) {
  std::vector<uint8_t> blob(3 + framework.size() + 2, 0);
  blob[0] = 0x01;
  blob[2] = static_cast<uint8_t>(framework.size());
  std::copy(framework.begin(), framework.end(), blob.begin() + 3);
  return blob;
}

// An assembly (version 1.2.3.4, one AssemblyRef) whose metadata is mapped,
// not copied: a blob nothing needs, a little larger than the mapping
// threshold, comes first in the #Blob heap (the last stream), the
// framework value after it. Root, tables and #Strings lie in the first
// pages of the block.
struct MappedAssembly {
  std::string path;
  size_t metadata_offset = 0;  // file offset of the metadata block
  size_t blob_heap = 0;        // offset of #Blob in the block
  BlobHandle value;            // the framework value, past the large blob
  StringHandle attribute_name;
  StringHandle reference_name;
};

MappedAssembly WriteMappedAssembly(TempTree& tree, const std::string& name) {
  MetadataBuilder builder;
  const auto attribute = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
  const auto name_space = static_cast<uint32_t>(builder.AddString("System.Runtime.Versioning"));
  const auto reference = static_cast<uint32_t>(builder.AddString("Lost.Reference"));
  builder.AddBlob(std::vector<uint8_t>(size_t{kMemoryMapThresholdForTests} + 40000, 0x55));
  const auto value = static_cast<uint32_t>(builder.AddBlob(FrameworkBlob(".NETCoreApp,Version=v8.0")));
  builder.HeapSizes(0x04)
      .Rows(kTypeRef, {{0, attribute, name_space}})
      .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0}})
      .Rows(kCustomAttribute, {{HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(1), value}})
      .Rows(kAssembly, {{0, 1, 2, 3, 4, 0, 0, 0, 0}})
      .Rows(kAssemblyRef, {{5, 6, 7, 8, 0, 0, reference, 0, 0}});
  const BuiltMetadata metadata = builder.Build();
  const TestImage image = ImageBuilder().Metadata(metadata.bytes).Build();
  tree.Touch(name, std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
  MappedAssembly assembly;
  assembly.path = tree.Path(name);
  assembly.metadata_offset = image.metadata_offset;
  assembly.blob_heap = static_cast<size_t>(metadata.stream_offsets.at("#Blob"));
  assembly.value = BlobHandle::FromOffset(static_cast<int32_t>(value));
  assembly.attribute_name = StringHandle::FromOffset(static_cast<int32_t>(attribute));
  assembly.reference_name = StringHandle::FromOffset(static_cast<int32_t>(reference));
  EXPECT_LT(static_cast<size_t>(metadata.stream_offsets.at("#Strings")), assembly.blob_heap);
  return assembly;
}

// A length that cuts the file inside the large blob, on a page boundary:
// root, tables and #Strings keep their pages, the framework value's page is
// lost (it faults when read).
size_t CutInsideTheLargeBlob(const MappedAssembly& assembly) {
  const size_t inside = assembly.metadata_offset + assembly.blob_heap + 3 * kPage;
  return inside - inside % kPage;
}

std::unique_ptr<PEReader> OpenFile(const std::string& path) {
  return std::make_unique<PEReader>(std::make_unique<FileStream>(platform::File::OpenForSharedRead(path)));
}

// A consumer of the metadata layer reads the assembly's names, framework
// value and version. Cut inside the large blob after the block is mapped,
// the read that meets the lost page fails, and so does every later one;
// cut to nothing, the construction fails as the lost page's, not as the
// malformed root that its zeros would make.
TEST(LostPagesTest, MetadataConsumerFailsAtTheReadThatMeetsALostPage) {
  const MappedAboveTestThreshold mapped_above;
  TempTree tree;
  struct Case {
    const char* name;
    std::optional<size_t> cut;  // none: left whole
    bool construction_fails;
    bool value_lost;
  };
  const MappedAssembly probe = WriteMappedAssembly(tree, "probe.dll");
  const Case kCases[] = {
      {"left whole", std::nullopt, false, false},
      {"cut inside the large blob", CutInsideTheLargeBlob(probe), false, true},
      {"cut to nothing", size_t{0}, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const MappedAssembly assembly = WriteMappedAssembly(tree, std::string(c.name) + ".dll");
    std::unique_ptr<PEReader> pe_reader = OpenFile(assembly.path);
    const PEMemoryBlock block = pe_reader->GetMetadataBlock();  // mapped here
    ASSERT_GT(block.Length(), kMemoryMapThresholdForTests);
    if (c.cut) fs::resize_file(assembly.path, *c.cut);

    std::unique_ptr<MetadataReader> reader;
    const std::string construction =
        FailureOf([&] { reader = GetMetadataReader(pe_reader.get(), MetadataReaderOptions::ProjectWinRT); });
    if (c.construction_fails) {
      EXPECT_EQ(construction, kLostPage);
      continue;
    }
    ASSERT_EQ(construction, "ok");
    // Pages the file still holds read as they are.
    EXPECT_EQ(reader->GetString(assembly.attribute_name), u"TargetFrameworkAttribute");
    EXPECT_TRUE(reader->StringEquals(reader->AssemblyRefTable().GetName(1), "Lost.Reference"));
    EXPECT_EQ(reader->GetAssemblyDefinition().GetVersion(), (Version{1, 2, 3, 4}));

    std::vector<uint8_t> value;
    const std::string value_read = FailureOf([&] { value = reader->GetBlobBytes(assembly.value); });
    if (!c.value_lost) {
      EXPECT_EQ(value_read, "ok");
      EXPECT_EQ(value, FrameworkBlob(".NETCoreApp,Version=v8.0"));
      EXPECT_EQ(FailureOf([&] { reader->CheckNoPageLost(); }), "ok");
      continue;
    }
    EXPECT_EQ(value_read, kLostPage);
    EXPECT_TRUE(value.empty()) << "no zeros handed out";
    // The reader stays failed: the names it read well before fail now too.
    EXPECT_EQ(FailureOf([&] { reader->GetString(assembly.attribute_name); }), kLostPage);
    EXPECT_EQ(FailureOf([&] { reader->StringEquals(assembly.reference_name, "Lost.Reference"); }), kLostPage);
    EXPECT_EQ(FailureOf([&] { reader->GetAssemblyDefinition(); }), kLostPage);
    EXPECT_EQ(FailureOf([&] { reader->GetTable(TableIndex::AssemblyRef); }), kLostPage);
    EXPECT_EQ(FailureOf([&] { pe_reader->GetMetadataBlock(); }), kLostPage);
  }
}

// A read through a heap view handed out before the loss gives zeros (a
// view is plain memory), and the reader's next checkpoint fails: here the
// framework value read through the #Blob heap, as the attribute walk reads
// it, then any checkpoint.
TEST(LostPagesTest, ReadThroughAHeapViewFailsAtTheReadersNextCheckpoint) {
  const MappedAboveTestThreshold mapped_above;
  TempTree tree;
  const MappedAssembly assembly = WriteMappedAssembly(tree, "heap-view.dll");
  std::unique_ptr<PEReader> pe_reader = OpenFile(assembly.path);
  std::unique_ptr<MetadataReader> reader = GetMetadataReader(pe_reader.get(), MetadataReaderOptions::ProjectWinRT);
  const BlobHeap& blobs = reader->BlobHeap();
  const TableReader& assembly_table = reader->GetTable(TableIndex::Assembly);
  fs::resize_file(assembly.path, CutInsideTheLargeBlob(assembly));

  EXPECT_EQ(blobs.GetMemoryBlock(assembly.value).Length(), 0) << "the value's length read as a zero";
  EXPECT_EQ(assembly_table.NumberOfRows(), 1) << "what construction read stays";
  struct Checkpoint {
    const char* name;
    std::function<void()> call;
  };
  const Checkpoint kCheckpoints[] = {
      {"CheckNoPageLost", [&] { reader->CheckNoPageLost(); }},
      {"GetTable", [&] { reader->GetTable(TableIndex::TypeRef); }},
      {"AssemblyRefTable", [&] { reader->AssemblyRefTable(); }},
      {"GetCustomAttributes", [&] { reader->GetCustomAttributes(EntityHandle(TableIndex::Assembly, 1)); }},
      {"GetAssemblyDefinition", [&] { reader->GetAssemblyDefinition(); }},
      {"BlobHeap", [&] { reader->BlobHeap(); }},
      {"StringHeap", [&] { reader->StringHeap(); }},
      {"GuidHeapBlock", [&] { reader->GuidHeapBlock(); }},
      {"UserStringHeapBlock", [&] { reader->UserStringHeapBlock(); }},
      {"VersionString", [&] { reader->VersionString(); }},
      {"CustomAttributes", [&] { reader->CustomAttributes(); }},
      {"IsAssembly", [&] { reader->IsAssembly(); }},
  };
  for (const Checkpoint& checkpoint : kCheckpoints) {
    SCOPED_TRACE(checkpoint.name);
    EXPECT_EQ(FailureOf(checkpoint.call), kLostPage);
  }
}

// A consumer of the PE layer alone reads the metadata block, which lies in
// the image's .text section. Bytes read through a content view are plain
// memory and read as zeros once lost; the block's next use (its content
// asked for again, or the block asked of the reader) fails. Left whole,
// every use goes on.
TEST(LostPagesTest, PEConsumerFailsAtTheBlocksNextUseAfterALostPage) {
  const MappedAboveTestThreshold mapped_above;
  TempTree tree;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut inside the large blob" : "left whole");
    const MappedAssembly assembly = WriteMappedAssembly(tree, cut ? "pe-cut.dll" : "pe-whole.dll");
    std::unique_ptr<PEReader> pe_reader = OpenFile(assembly.path);
    const PEMemoryBlock block = pe_reader->GetMetadataBlock();
    const MemoryBlock content = block.Content();
    EXPECT_EQ(content.PeekUInt32(0), 0x424A5342u);  // "BSJB"
    if (cut) fs::resize_file(assembly.path, CutInsideTheLargeBlob(assembly));
    // The value's compressed length, 29 bytes: a zero when its page is lost.
    const auto value_at = static_cast<int32_t>(assembly.blob_heap) + assembly.value.Offset();
    EXPECT_EQ(content.PeekByte(value_at), cut ? 0 : 29);
    const std::string expected = cut ? std::string(kLostPage) : "ok";
    EXPECT_EQ(FailureOf([&] { block.Content(); }), expected);
    EXPECT_EQ(FailureOf([&] { pe_reader->GetMetadataBlock(); }), expected);
    EXPECT_EQ(FailureOf([&] { pe_reader->GetPEHeaders(); }), "ok") << "the headers were copied, not mapped";
  }
}

// Blocks that are no mapped view never fail a checkpoint: a file small
// enough to be copied, and the same bytes cut after the copy (the copy
// holds them; the inspection, not the reader, asks the file about it).
TEST(LostPagesTest, CopiedBlocksPassEveryCheckpoint) {
  TempTree tree;
  MetadataBuilder builder;
  const auto reference = static_cast<uint32_t>(builder.AddString("Copied.Reference"));
  builder.Rows(kAssembly, {{0, 1, 2, 3, 4, 0, 0, 0, 0}}).Rows(kAssemblyRef, {{5, 6, 7, 8, 0, 0, reference, 0, 0}});
  const TestImage image = ImageBuilder().Metadata(builder.Build().bytes).Build();
  tree.Touch("small.dll", std::string_view(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size()));
  std::unique_ptr<PEReader> pe_reader = OpenFile(tree.Path("small.dll"));
  std::unique_ptr<MetadataReader> reader = GetMetadataReader(pe_reader.get(), MetadataReaderOptions::ProjectWinRT);
  fs::resize_file(tree.Path("small.dll"), 0);
  EXPECT_EQ(FailureOf([&] { reader->CheckNoPageLost(); }), "ok");
  EXPECT_EQ(reader->GetString(reader->AssemblyRefTable().GetName(1)), u"Copied.Reference");
  EXPECT_EQ(FailureOf([&] { pe_reader->GetMetadataBlock().Content(); }), "ok");
}

// A cut inside a page of the block leaves that page mapped: its bytes past
// the new end read as zeros without a fault, so no checkpoint can tell
// them. A consumer that keeps the stream asks it once the reader is
// released, as the inspection does: SourceChanged tells the cut.
TEST(LostPagesTest, ACutInsideAPageIsToldByTheStreamAtRelease) {
  const MappedAboveTestThreshold mapped_above;
  TempTree tree;
  const MappedAssembly assembly = WriteMappedAssembly(tree, "inside-a-page.dll");
  const size_t value_at = assembly.metadata_offset + assembly.blob_heap + static_cast<size_t>(assembly.value.Offset());
  FileStream stream(platform::File::OpenForSharedRead(assembly.path));
  auto pe_reader = std::make_unique<PEReader>(&stream);
  std::unique_ptr<MetadataReader> reader = GetMetadataReader(pe_reader.get(), MetadataReaderOptions::ProjectWinRT);
  // Cut just before the value, on the value's own page.
  ASSERT_GT(value_at % kPage, 0u);
  fs::resize_file(assembly.path, value_at);
  EXPECT_TRUE(reader->GetBlobBytes(assembly.value).empty()) << "a zero length, and no fault";
  EXPECT_EQ(FailureOf([&] { reader->CheckNoPageLost(); }), "ok");
  reader.reset();
  pe_reader.reset();
  EXPECT_TRUE(stream.SourceChanged());
}

}  // namespace
}  // namespace tarvel::testing

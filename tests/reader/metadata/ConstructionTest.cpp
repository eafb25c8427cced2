/*
 * Checks what constructing a metadata reader accepts, what it rejects and with which exact
 * message, and what it records on success. Most tests shape an image with MetadataBuilder, build
 * it, and compare the construction's failure text with the expected one, where "ok" stands for
 * success. The cases cover arguments, the Module row, the #Pdb stream, the mscorlib reference that
 * Windows Runtime metadata needs, and the owner of the bytes.
 */
#include <gtest/gtest.h>

#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "reader/metadata/PEReaderExtensions.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "support/ImageBuilder.h"
#include "support/MetadataTables.h"

namespace tarvel::testing {
namespace {

using namespace ::tarvel::testing::tables;

// The pointer is valid when the length is wrong, and the length is valid when the pointer is null,
// so each failure has one cause. A null pointer is refused even with a length of 0.
TEST(ConstructionTest, Arguments) {
  const uint8_t byte = 0;
  EXPECT_EQ(
      FailureOf([&] { MetadataReader(&byte, -1, MetadataReaderOptions::None); }),
      "ArgumentOutOfRangeException: Specified argument was out of the range of valid values. (Parameter 'length')");
  EXPECT_EQ(FailureOf([&] { MetadataReader(nullptr, 0, MetadataReaderOptions::None); }),
            "ArgumentNullException: Value cannot be null. (Parameter 'metadata')");

  // Widens each byte to one UTF-16 unit. What matters to the reader here is that IsUtf8 answers
  // false.
  class Latin1 final : public Encoding {
   public:
    std::u16string GetString(std::span<const uint8_t> bytes) const override {
      return std::u16string(bytes.begin(), bytes.end());
    }
    bool IsUtf8() const noexcept override { return false; }
  };
  const Latin1 latin1;
  const MetadataStringDecoder decoder(&latin1);
  // Well-formed metadata, so that the decoder is the one thing left to object to.
  const BuiltMetadata metadata = MetadataBuilder().Build();
  EXPECT_EQ(FailureOf([&] { MetadataReader(metadata.data(), metadata.size(), MetadataReaderOptions::None, &decoder); }),
            "ArgumentException: The MetadataStringDecoder instance used to instantiate the Metadata reader must have a "
            "UTF-8 encoding. (Parameter 'utf8Decoder')");
}

// A Module table with no rows and no Module table at all give the same message, with a count of 0.
// The builder is carried from step to step, so the final success comes from adding the #Pdb stream
// while the table is still absent.
TEST(ConstructionTest, ModuleRow) {
  MetadataBuilder builder;
  builder.Rows(kModule, {});
  EXPECT_EQ(ConstructionFailure(builder.Build()), Bad("Invalid number of rows of Module table: 0."));
  builder.RemoveTable(kModule);
  EXPECT_EQ(ConstructionFailure(builder.Build()), Bad("Invalid number of rows of Module table: 0."));
  // A #Pdb stream lifts the test.
  builder.PdbStream(0, 0, {});
  EXPECT_EQ(ConstructionFailure(builder.Build()), "ok");
}

// An entry point is a token with the table in the top byte and the row in the low three. Zero
// means none; otherwise the table must be MethodDef (0x06) and the row nonzero. 0x86 & 0x7F is
// 0x06, so that token passes. The referenced tables are a bit mask, and the message shows the
// offending bits: table 0x03 gives 1 << 3, which is 8.
TEST(ConstructionTest, PortablePdbStream) {
  struct Case {
    uint32_t entry_point;
    uint64_t referenced_tables;
    std::string failure;
  };
  const Case kCases[] = {
      {0, 0, "ok"},
      {0x06000001, 0, "ok"},
      {0x06000000, 0, Bad("Invalid entry point token: 0x06000000")},
      {0x0A000001, 0, Bad("Invalid entry point token: 0x0A000001")},
      {0x86000001, 0, "ok"},  // the table byte is masked with 0x7F
      {0, uint64_t{1} << kMethodDef | 1, "ok"},
      {0, uint64_t{1} << kDocument, Bad("Unknown tables: 0x0001000000000000.")},
      {0, uint64_t{1} << 0x03, Bad("Unknown tables: 0x0000000000000008.")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failure);
    MetadataBuilder builder;
    builder.PdbStream(c.entry_point, c.referenced_tables, {{kMethodDef, 3}});
    EXPECT_EQ(ConstructionFailure(builder.Build()), c.failure);
  }

  MetadataBuilder builder;
  builder.PdbStream(0x06000002, 0, {});
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  ASSERT_TRUE(reader->DebugMetadataHeader().has_value());
  // The header keeps the row alone: token 0x06000002 becomes 2.
  EXPECT_EQ(reader->DebugMetadataHeader()->EntryPointRow, 2);
  EXPECT_EQ(reader->DebugMetadataHeader()->PdbStreamOffset, metadata.stream_offsets.at("#Pdb"));
  EXPECT_EQ(reader->DebugMetadataHeader()->PdbId, std::vector<uint8_t>(20, 0xAB));

  MetadataBuilder short_stream;
  // Ten bytes end inside the 20-byte ID, the first field of the stream.
  short_stream.AddRawStream("#Pdb", std::vector<uint8_t>(10, 0));
  EXPECT_EQ(ConstructionFailure(short_stream.Build()), Bad("Read out of bounds."));
  MetadataBuilder missing_count;
  // A 20-byte ID and a 4-byte entry point, with the 8-byte table mask added next. Bit 6 of the
  // mask (0x40) promises a row count for MethodDef, but the stream stops there.
  std::vector<uint8_t> bytes(20 + 4, 0);
  bytes.insert(bytes.end(), {0x40, 0, 0, 0, 0, 0, 0, 0});  // MethodDef, without its count
  missing_count.AddRawStream("#Pdb", bytes);
  EXPECT_EQ(ConstructionFailure(missing_count.Build()), Bad("Table row count space to small."));
  MetadataBuilder empty_stream;
  // A #Pdb stream of zero length is no error. It is treated as having no header, which the last
  // check confirms.
  empty_stream.AddRawStream("#Pdb", {});
  EXPECT_EQ(ConstructionFailure(empty_stream.Build()), "ok");
  const BuiltMetadata empty = empty_stream.Build();
  EXPECT_FALSE(Read(empty)->DebugMetadataHeader().has_value());
}

// With projection on, an assembly reference named exactly "mscorlib" must exist: other case or a
// longer name does not match. The row recorded is 1-based, so {"System.Runtime", "mscorlib"} gives
// 2. With projection off the reference is not required and the row stays 0.
TEST(ConstructionTest, WindowsRuntimeNeedsMscorlib) {
  struct Case {
    std::vector<std::string> names;
    MetadataReaderOptions options;
    std::string failure;
    int32_t row;
  };
  const Case kCases[] = {
      {{"System.Runtime", "mscorlib"}, MetadataReaderOptions::ProjectWinRT, "ok", 2},
      {{"MSCORLIB"}, MetadataReaderOptions::ProjectWinRT, Bad("Missing mscorlib reference in AssemblyRef table."), 0},
      {{"MSCORLIB"}, MetadataReaderOptions::None, "ok", 0},
      {{"mscorlib.dll"},
       MetadataReaderOptions::ProjectWinRT,
       Bad("Missing mscorlib reference in AssemblyRef table."),
       0},
      {{}, MetadataReaderOptions::ProjectWinRT, Bad("Missing mscorlib reference in AssemblyRef table."), 0},
  };
  // Both forms of the version string count as Windows Runtime metadata and must give the same
  // results.
  for (const char* version : {"WindowsRuntime 1.4", "WindowsRuntime 1.4;CLR v4.0.30319"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(version + c.failure + (c.names.empty() ? "" : c.names[0]));
      MetadataBuilder builder;
      builder.Version(version);
      std::vector<std::vector<uint32_t>> rows;
      for (const std::string& name : c.names) {
        // The seventh value is the Name column, a string heap offset, so the name has to be added
        // to the heap before its row can be written.
        rows.push_back({1, 0, 0, 0, 0, 0, static_cast<uint32_t>(builder.AddString(name)), 0, 0});
      }
      builder.Rows(kAssemblyRef, rows);
      const BuiltMetadata metadata = builder.Build();
      EXPECT_EQ(ConstructionFailure(metadata, c.options), c.failure);
      if (c.failure == "ok") {
        EXPECT_EQ(Read(metadata, c.options)->MscorlibRefRow(), c.row);
      }
    }
  }
  // A 4-byte Name offset with a top bit set.
  MetadataBuilder builder;
  // HeapSizes(0x01) widens string offsets to 4 bytes; a 2-byte column could not hold 0x20000000.
  // The top bits of a string handle mark its kind, so an offset that reaches into them is refused.
  builder.Version("WindowsRuntime 1.4").HeapSizes(0x01).Rows(kAssemblyRef, {{1, 0, 0, 0, 0, 0, 0x20000000, 0, 0}});
  EXPECT_EQ(ConstructionFailure(builder.Build()), Bad("Row ID or heap offset is too large."));
  // 0x1000 leaves the top bits clear and passes that test, then fails because it lies beyond the
  // string heap.
  builder.Rows(kAssemblyRef, {{1, 0, 0, 0, 0, 0, 0x1000, 0, 0}});
  EXPECT_EQ(ConstructionFailure(builder.Build()), Bad("Read out of bounds."));
}

// The reader made over a PE reader's metadata block names that PE reader as
// the owner of its bytes; one made over bare bytes names none.
TEST(ConstructionTest, ReaderOverAPEImageKnowsTheOwnerOfItsBytes) {
  MetadataBuilder builder;
  builder.Rows(kModule, {{0, 0, 0, 0, 0}});
  const BuiltMetadata metadata = builder.Build();
  const TestImage image = ImageBuilder().Metadata(metadata.bytes).Build();
  // The stream is made from a pointer into image.bytes, so `image` is declared first and outlives
  // the PE reader. The metadata reader, declared last, is destroyed before both.
  PEReader pe_reader(
      std::make_unique<ReadOnlyUnmanagedMemoryStream>(image.bytes.data(), static_cast<int32_t>(image.bytes.size())));
  const std::unique_ptr<MetadataReader> reader = GetMetadataReader(&pe_reader, MetadataReaderOptions::None);
  EXPECT_EQ(reader->Owner(), &pe_reader);
  EXPECT_EQ(Read(metadata)->Owner(), nullptr);
}

}  // namespace
}  // namespace tarvel::testing

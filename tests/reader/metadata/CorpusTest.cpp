// The metadata reader over the real assemblies in tests/data, checked against
// corpus.tsv (versions and TargetFrameworkAttribute value blobs found by
// independent tools).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/Text.h"
#include "platform/File.h"
#include "platform/NativeString.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/PEReaderExtensions.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "support/Corpus.h"

namespace tarvel {
namespace {

using testing::CorpusRow;
using testing::ReadCorpus;

// Writes two lower-case digits for each byte, high half first, so 0x5F becomes "5f"; the result is
// compared as text with the corpus column, where case and leading zeros count.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

std::string VersionText(const Version& v) {
  return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) + "." +
         std::to_string(v.Revision);
}

TEST(CorpusTest, AssembliesReadAsTheIndependentToolsSay) {
  const std::vector<CorpusRow> corpus = ReadCorpus();
  int checked = 0;
  for (const CorpusRow& row : corpus) {
    // A netmodule has metadata but no assembly definition, so it is let through by path to test
    // that case.
    const bool module_only = row["path"] == "synthetic/plain.netmodule";
    if (row["is_assembly"] != "yes" && !module_only) continue;
    SCOPED_TRACE(row["path"]);
    const platform::NativeString native_path = platform::FromDisplayText(testing::TestDataPath(row["path"]));
    PEReader pe_reader(std::make_unique<FileStream>(platform::File::OpenForSharedRead(native_path)));
    const std::unique_ptr<MetadataReader> reader = GetMetadataReader(&pe_reader, MetadataReaderOptions::ProjectWinRT);
    EXPECT_EQ(Utf16ToUtf8(reader->VersionString()), row["metadata_version"]);

    std::optional<std::vector<uint8_t>> tfa_blob;
    int32_t visited = 0;
    for (CustomAttributeHandle handle : reader->CustomAttributes()) {
      ++visited;
      const CustomAttribute attribute = reader->GetCustomAttribute(handle);
      const EntityHandle constructor = attribute.Constructor();
      // A constructor reached through a MemberRef whose parent is a TypeRef belongs to an
      // attribute type from elsewhere. Other attributes are passed over, yet they have already
      // been counted in visited.
      if (constructor.Kind() != TableIndex::MemberRef) continue;
      const EntityHandle parent = reader->GetMemberReference(MemberReferenceHandle(constructor)).Parent();
      if (parent.Kind() != TableIndex::TypeRef) continue;
      const std::u16string name = reader->GetString(reader->GetTypeReference(TypeReferenceHandle(parent)).Name());
      EXPECT_FALSE(name.empty());
      // Only the type's name is compared, not its namespace, and the first match is kept.
      if (name == u"TargetFrameworkAttribute" && !tfa_blob) tfa_blob = reader->GetBlobBytes(attribute.Value());
    }
    // The enumeration must yield as many handles as the table has rows, which shows that it
    // neither stops early nor runs on.
    EXPECT_EQ(visited, reader->GetTable(TableIndex::CustomAttribute).NumberOfRows());

    EXPECT_EQ(tfa_blob.has_value(), row["has_tfa"] == "yes");
    // The check above does not end the test, so a blob that is missing must not be dereferenced
    // here.
    if (tfa_blob) {
      EXPECT_EQ(Hex(*tfa_blob), row["tfa_blob_hex"]);
    }
    if (module_only) {
      EXPECT_THROW(reader->GetAssemblyDefinition(), InvalidOperationException);
    } else {
      EXPECT_EQ(VersionText(reader->GetAssemblyDefinition().GetVersion()), row["assembly_version"]);
    }
    ++checked;
  }
  // Without a fixed count the test would pass on an empty corpus; adding or removing an assembly
  // means changing this number.
  EXPECT_EQ(checked, 30);  // 29 assemblies and one module
}

TEST(CorpusTest, GetMetadataReaderNeedsAReader) {
  EXPECT_THROW(GetMetadataReader(nullptr, MetadataReaderOptions::None), ArgumentNullException);
}

}  // namespace
}  // namespace tarvel

// The metadata reader over the real assemblies in tests/data, checked against
// corpus.tsv (versions and TargetFrameworkAttribute value blobs found by
// independent tools).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/File.h"
#include "platform/NativeString.h"
#include "platform/Text.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/PEReaderExtensions.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"

namespace tarvel {
namespace {

struct CorpusRow {
  std::map<std::string, std::string> cells;
  const std::string& operator[](const std::string& column) const { return cells.at(column); }
};

std::vector<CorpusRow> ReadCorpus() {
  std::ifstream file(std::string(TARVEL_TEST_DATA_DIR) + "/corpus.tsv");
  std::vector<std::string> columns;
  std::vector<CorpusRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, '\t')) cells.push_back(cell);
    while (cells.size() < columns.size()) cells.emplace_back();
    if (columns.empty()) {
      columns = cells;
      continue;
    }
    CorpusRow row;
    for (size_t i = 0; i < columns.size(); ++i) row.cells[columns[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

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
    const bool module_only = row["path"] == "synthetic/plain.netmodule";
    if (row["is_assembly"] != "yes" && !module_only) continue;
    SCOPED_TRACE(row["path"]);
    const std::string path = std::string(TARVEL_TEST_DATA_DIR) + "/" + row["path"];
    // The test data paths are ASCII, so widening each char is exact.
    const platform::NativeString native_path(path.begin(), path.end());
    PEReader pe_reader(std::make_unique<FileStream>(platform::File::OpenForSharedRead(native_path)));
    const std::unique_ptr<MetadataReader> reader = GetMetadataReader(&pe_reader, MetadataReaderOptions::ProjectWinRT);
    EXPECT_EQ(Utf16ToUtf8(reader->VersionString()), row["metadata_version"]);

    std::optional<std::vector<uint8_t>> tfa_blob;
    int32_t visited = 0;
    for (CustomAttributeHandle handle : reader->CustomAttributes()) {
      ++visited;
      const CustomAttribute attribute = reader->GetCustomAttribute(handle);
      const EntityHandle constructor = attribute.Constructor();
      if (constructor.Kind() != TableIndex::MemberRef) continue;
      const EntityHandle parent = reader->GetMemberReference(MemberReferenceHandle(constructor)).Parent();
      if (parent.Kind() != TableIndex::TypeRef) continue;
      const std::u16string name = reader->GetString(reader->GetTypeReference(TypeReferenceHandle(parent)).Name());
      EXPECT_FALSE(name.empty());
      if (name == u"TargetFrameworkAttribute" && !tfa_blob) tfa_blob = reader->GetBlobBytes(attribute.Value());
    }
    EXPECT_EQ(visited, reader->GetTable(TableIndex::CustomAttribute).NumberOfRows());

    EXPECT_EQ(tfa_blob.has_value(), row["has_tfa"] == "yes");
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
  EXPECT_EQ(checked, 29);  // 28 assemblies and one module
}

TEST(CorpusTest, GetMetadataReaderNeedsAReader) {
  EXPECT_THROW(GetMetadataReader(nullptr, MetadataReaderOptions::None), ArgumentNullException);
}

}  // namespace
}  // namespace tarvel

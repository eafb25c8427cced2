#include "inspect/AssemblyDescription.h"

#include <algorithm>
#include <string_view>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "inspect/Inspection.h"
#include "inspect/InspectionCore.h"
#include "platform/File.h"
#include "platform/Sha1.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"

namespace tarvel {

namespace {

using Kind = AssemblyDescription::Kind;

constexpr TableColumn kAssemblyMajorVersion = NamedColumn(TableIndex::Assembly, "MajorVersion");
constexpr TableColumn kAssemblyFlags = NamedColumn(TableIndex::Assembly, "Flags");
constexpr TableColumn kAssemblyName = NamedColumn(TableIndex::Assembly, "Name");
constexpr TableColumn kAssemblyCulture = NamedColumn(TableIndex::Assembly, "Culture");
constexpr TableColumn kAssemblyRefMajorVersion = NamedColumn(TableIndex::AssemblyRef, "MajorVersion");
constexpr TableColumn kAssemblyRefFlags = NamedColumn(TableIndex::AssemblyRef, "Flags");
constexpr TableColumn kAssemblyRefPublicKeyOrToken = NamedColumn(TableIndex::AssemblyRef, "PublicKeyOrToken");
constexpr TableColumn kAssemblyRefName = NamedColumn(TableIndex::AssemblyRef, "Name");
constexpr TableColumn kAssemblyRefCulture = NamedColumn(TableIndex::AssemblyRef, "Culture");
constexpr TableColumn kModuleName = NamedColumn(TableIndex::Module, "Name");

constexpr uint16_t kImageFileDll = 0x2000;

std::string StringAt(const MetadataReader& reader, TableIndex table, int32_t row, TableColumn column) {
  const int32_t offset = reader.GetTable(table).ReadHeapReference(row, column);
  return Utf16ToUtf8(reader.GetString(StringHandle::FromOffset(offset)));
}

std::vector<uint8_t> BlobAt(const MetadataReader& reader, TableIndex table, int32_t row, TableColumn column) {
  const int32_t offset = reader.GetTable(table).ReadHeapReference(row, column);
  return reader.GetBlobBytes(BlobHandle::FromOffset(offset));
}

// The four version columns that begin at `major` (II.22.2, II.22.5).
AssemblyVersion VersionAt(const MetadataReader& reader, TableIndex table, int32_t row, TableColumn major) {
  const TableReader& rows = reader.GetTable(table);
  const auto part = [&](int32_t part_index) {
    return static_cast<uint16_t>(rows.ReadFixed(row, TableColumn{major.index + part_index}));
  };
  return AssemblyVersion{part(0), part(1), part(2), part(3)};
}

// The attribute's string argument (detail::FixedStringArgument), its bytes
// as stored.
std::optional<std::string> FirstStringArgument(std::span<const uint8_t> value) {
  const std::optional<std::span<const uint8_t>> text = detail::FixedStringArgument(value);
  if (!text) return std::nullopt;
  return std::string(text->begin(), text->end());
}

// What the description reads beyond the tool's line, from the inspection's
// own readers once their reads for the line are done (see
// detail::ImageReading); it sets the kind last, when all its reads are done.
// A field whose read fails as the file's fault (FileFaults) is marked
// unread and left empty, so that the file keeps the tool's answer; any
// other failure is raised. A changed source is still caught: the
// inspection asks the stream on its way out whatever was read.
class DescriptionReading final : public detail::ImageReading {
 public:
  explicit DescriptionReading(AssemblyDescription& description) : description_(description) {}

  void NativeImage(PEReader& pe_reader) override {
    Headers(pe_reader);
    description_.kind = Kind::kNativeImage;
  }

  void Metadata(PEReader& pe_reader, const MetadataReader& reader,
                const std::optional<std::span<const uint8_t>>& framework_value, std::string_view framework) override {
    Headers(pe_reader);
    if (const std::optional<CorHeader>& cor_header = pe_reader.GetPEHeaders().CorHeader()) {
      description_.runtime_major = cor_header->MajorRuntimeVersion;
      description_.runtime_minor = cor_header->MinorRuntimeVersion;
      description_.clr_flags = static_cast<uint32_t>(cor_header->Flags);
    }
    description_.metadata_version = Utf16ToUtf8(reader.VersionString());
    if (reader.GetTable(TableIndex::Module).NumberOfRows() >= 1) {
      ReadOrMark(described_fields::kModuleName,
                 [&] { description_.module_name = StringAt(reader, TableIndex::Module, 1, kModuleName); });
    }
    if (!reader.IsAssembly()) {
      description_.kind = Kind::kModule;
      return;
    }
    Assembly(reader, framework_value, framework);
    description_.kind = Kind::kAssembly;
  }

 private:
  // Runs `read`; a failure that is the file's fault marks `field` unread
  // and clears what `read` set, through `clear`.
  template <typename Read, typename Clear>
  void ReadOrMark(uint32_t field, Read read, Clear clear) {
    try {
      read();
    } catch (const Exception& failure) {
      if (FindFileFault(failure) == nullptr) throw;
      clear();
      description_.unread |= field;
    }
  }
  template <typename Read>
  void ReadOrMark(uint32_t field, Read read) {
    ReadOrMark(field, read, [] {});
  }

  void Headers(PEReader& pe_reader) {
    const PEHeaders& headers = pe_reader.GetPEHeaders();
    description_.machine = headers.CoffHeader().Machine;
    description_.dll = (headers.CoffHeader().Characteristics & kImageFileDll) != 0;
    if (const std::optional<PEHeader>& pe_header = headers.PEHeader()) {
      description_.pe32_plus = pe_header->Magic == kPE32PlusMagic;
      description_.subsystem = pe_header->Subsystem;
    }
  }

  void Assembly(const MetadataReader& reader, const std::optional<std::span<const uint8_t>>& framework_value,
                std::string_view framework) {
    description_.framework = framework;
    description_.version = VersionAt(reader, TableIndex::Assembly, 1, kAssemblyMajorVersion);
    if (framework_value) description_.target_framework_attribute = FirstStringArgument(*framework_value);
    ReadOrMark(described_fields::kName,
               [&] { description_.name = StringAt(reader, TableIndex::Assembly, 1, kAssemblyName); });
    ReadOrMark(described_fields::kCulture,
               [&] { description_.culture = StringAt(reader, TableIndex::Assembly, 1, kAssemblyCulture); });
    description_.flags = reader.GetTable(TableIndex::Assembly).ReadFixed(1, kAssemblyFlags);
    ReadOrMark(described_fields::kPublicKey, [&] {
      description_.public_key = reader.GetBlobBytes(reader.GetAssemblyDefinition().GetPublicKey());
      if (!description_.public_key.empty()) description_.public_key_token = PublicKeyToken(description_.public_key);
    });
    ReadOrMark(
        described_fields::kReferences, [&] { References(reader); }, [&] { description_.references.clear(); });
  }

  void References(const MetadataReader& reader) {
    const int32_t reference_count = reader.GetTable(TableIndex::AssemblyRef).NumberOfRows();
    description_.references.reserve(static_cast<size_t>(reference_count));
    for (int32_t row = 1; row <= reference_count; ++row) {
      AssemblyReferenceDescription reference;
      reference.name = StringAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefName);
      reference.version = VersionAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefMajorVersion);
      reference.culture = StringAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefCulture);
      reference.flags = reader.GetTable(TableIndex::AssemblyRef).ReadFixed(row, kAssemblyRefFlags);
      reference.public_key_or_token = BlobAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefPublicKeyOrToken);
      description_.references.push_back(std::move(reference));
    }
  }

  AssemblyDescription& description_;
};

// The description of the image at the stream's position, by the one
// inspection and its failure policy: a failure that FileFaults names gives
// kMalformed with the tool's message, a changed source raises IOException
// "Unexpected stream end.", any other failure is raised.
AssemblyDescription DescribeStream(Stream& stream, FrameworkCache& cache) {
  AssemblyDescription description;
  DescriptionReading reading(description);
  std::string text;
  const InspectionOutcome::Kind kind = detail::InspectImage(stream, cache, text, reading);
  // A module is the inspection's malformed image "Metadata image doesn't
  // represent an assembly."; here it is a kind of its own, once every read
  // of it is done. Any other malformed image keeps nothing but its message.
  if (kind == InspectionOutcome::Kind::kMalformed && description.kind != Kind::kModule) {
    description = AssemblyDescription{};
    description.kind = Kind::kMalformed;
    description.message = std::move(text);
  }
  return description;
}

AssemblyDescription DescribeOpenedFile(platform::File file, FrameworkCache& cache) {
  FileStream stream(std::move(file));
  return DescribeStream(stream, cache);
}

}  // namespace

std::array<uint8_t, 8> PublicKeyToken(std::span<const uint8_t> public_key) {
  const std::array<uint8_t, 20> digest = platform::Sha1(public_key);
  std::array<uint8_t, 8> token{};
  std::reverse_copy(digest.end() - token.size(), digest.end(), token.begin());
  return token;
}

AssemblyDescription DescribeImage(std::span<const uint8_t> bytes, FrameworkCache& cache) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    // Beyond what a memory stream holds: the inspection's own answer, which
    // reads no more than the first two bytes.
    const InspectionOutcome outcome = InspectImageBytes(bytes, cache);
    AssemblyDescription description;
    if (outcome.kind == InspectionOutcome::Kind::kMalformed) {
      description.kind = Kind::kMalformed;
      description.message = outcome.text;
    }
    return description;
  }
  ReadOnlyUnmanagedMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
  return DescribeStream(stream, cache);
}

AssemblyDescription DescribeFile(const platform::NativeString& path, FrameworkCache& cache) {
  return DescribeOpenedFile(platform::File::OpenForSharedRead(path), cache);
}

AssemblyDescription DescribeFile(const platform::Folder& folder, platform::NativeStringView name,
                                 const platform::NativeString& path, FrameworkCache& cache) {
  return DescribeOpenedFile(platform::File::OpenForSharedRead(path, folder, name), cache);
}

}  // namespace tarvel

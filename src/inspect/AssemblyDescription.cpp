#include "inspect/AssemblyDescription.h"

#include <algorithm>
#include <string_view>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "inspect/Inspection.h"
#include "platform/File.h"
#include "platform/FileMapping.h"
#include "platform/Sha1.h"
#include "reader/metadata/BlobReader.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace {

using Kind = AssemblyDescription::Kind;

// Column numbers of ECMA-335 II.22.2, II.22.5 and II.22.30.
constexpr int32_t kAssemblyMajorVersion = 1, kAssemblyFlags = 5, kAssemblyName = 7, kAssemblyCulture = 8;
constexpr int32_t kAssemblyRefMajorVersion = 0, kAssemblyRefFlags = 4, kAssemblyRefPublicKeyOrToken = 5,
                  kAssemblyRefName = 6, kAssemblyRefCulture = 7;
constexpr int32_t kModuleName = 1;

constexpr uint16_t kImageFileDll = 0x2000;
constexpr uint16_t kCustomAttributeProlog = 0x0001;
constexpr uint8_t kNullString = 0xFF;

std::string StringAt(const MetadataReader& reader, TableIndex table, int32_t row, int32_t column) {
  const int32_t offset = reader.GetTable(table).ReadHeapReference(row, column);
  return Utf16ToUtf8(reader.GetString(StringHandle::FromOffset(offset)));
}

std::vector<uint8_t> BlobAt(const MetadataReader& reader, TableIndex table, int32_t row, int32_t column) {
  const int32_t offset = reader.GetTable(table).ReadHeapReference(row, column);
  return reader.GetBlobBytes(BlobHandle::FromOffset(offset));
}

AssemblyVersion VersionAt(const MetadataReader& reader, TableIndex table, int32_t row, int32_t first_column) {
  const TableReader& rows = reader.GetTable(table);
  const auto part = [&](int32_t column) { return static_cast<uint16_t>(rows.ReadFixed(row, first_column + column)); };
  return AssemblyVersion{part(0), part(1), part(2), part(3)};
}

// The first fixed argument of a custom attribute value (II.23.3) when it is
// a string: the prolog, then a SerString. Absent for anything else.
std::optional<std::string> FirstStringArgument(const std::vector<uint8_t>& value) {
  if (value.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  try {
    BlobReader blob(MemoryBlock(value.data(), static_cast<int32_t>(value.size())));
    if (blob.ReadUInt16() != kCustomAttributeProlog) return std::nullopt;
    if (blob.RemainingBytes() > 0 && blob.GetMemoryBlockAt(0, 1).AsSpan()[0] == kNullString) return std::nullopt;
    const int32_t length = blob.ReadCompressedIntegerOrInvalid();
    if (length == kInvalidCompressedInteger) return std::nullopt;
    const std::span<const uint8_t> text = blob.GetMemoryBlockAt(0, length).AsSpan();
    return std::string(text.begin(), text.end());
  } catch (const BadImageFormatException&) {
    return std::nullopt;
  }
}

// The tool's reads first, in its order (the attribute walk, the Assembly
// row's presence, the version), so that an image fails with the message
// the tool gives for it; then the fields the tool does not read.
void DescribeMetadata(const MetadataReader& reader, FrameworkCache& cache, AssemblyDescription& description) {
  const std::optional<std::vector<uint8_t>> value = GetAttributeValue(reader, "TargetFrameworkAttribute");
  const std::u16string framework = ResolveTargetFramework(value, cache);
  const bool assembly = reader.IsAssembly();
  if (assembly) description.version = VersionAt(reader, TableIndex::Assembly, 1, kAssemblyMajorVersion);

  description.metadata_version = Utf16ToUtf8(reader.VersionString());
  if (reader.GetTable(TableIndex::Module).NumberOfRows() >= 1) {
    description.module_name = StringAt(reader, TableIndex::Module, 1, kModuleName);
  }
  if (!assembly) {
    description.kind = Kind::kModule;
    return;
  }
  description.kind = Kind::kAssembly;
  description.framework = Utf16ToUtf8(framework);
  if (value) description.target_framework_attribute = FirstStringArgument(*value);
  description.name = StringAt(reader, TableIndex::Assembly, 1, kAssemblyName);
  description.culture = StringAt(reader, TableIndex::Assembly, 1, kAssemblyCulture);
  description.flags = reader.GetTable(TableIndex::Assembly).ReadFixed(1, kAssemblyFlags);
  description.public_key = reader.GetBlobBytes(reader.GetAssemblyDefinition().GetPublicKey());
  if (!description.public_key.empty()) description.public_key_token = PublicKeyToken(description.public_key);

  const int32_t reference_count = reader.GetTable(TableIndex::AssemblyRef).NumberOfRows();
  description.references.reserve(static_cast<size_t>(reference_count));
  for (int32_t row = 1; row <= reference_count; ++row) {
    AssemblyReferenceDescription reference;
    reference.name = StringAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefName);
    reference.version = VersionAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefMajorVersion);
    reference.culture = StringAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefCulture);
    reference.flags = reader.GetTable(TableIndex::AssemblyRef).ReadFixed(row, kAssemblyRefFlags);
    reference.public_key_or_token = BlobAt(reader, TableIndex::AssemblyRef, row, kAssemblyRefPublicKeyOrToken);
    description.references.push_back(std::move(reference));
  }
}

// The readers' steps, as the tool's inspection takes them, with their
// failures caused by the file's content given as kMalformed: a malformed
// image, an image too large for the reader (from the PE reader's
// construction only), a negative stream count (from the metadata reader's
// construction only).
void DescribePE(Stream& stream, FrameworkCache& cache, AssemblyDescription& description) {
  std::optional<PEReader> pe_reader;
  try {
    pe_reader.emplace(&stream);
  } catch (const ArgumentException&) {
    throw BadImageFormatException(std::string(kImageTooLargeMessage));
  }
  const PEHeaders& headers = pe_reader->GetPEHeaders();
  description.machine = headers.GetCoffHeader().Machine;
  description.dll = (headers.GetCoffHeader().Characteristics & kImageFileDll) != 0;
  if (const std::optional<PEHeader>& pe_header = headers.GetPEHeader()) {
    description.pe32_plus = pe_header->Magic == kPE32PlusMagic;
    description.subsystem = pe_header->Subsystem;
  }
  if (!pe_reader->HasMetadata()) {
    description.kind = Kind::kNativeImage;
    return;
  }
  if (const std::optional<CorHeader>& cor_header = headers.GetCorHeader()) {
    description.runtime_major = cor_header->MajorRuntimeVersion;
    description.runtime_minor = cor_header->MinorRuntimeVersion;
    description.clr_flags = static_cast<uint32_t>(cor_header->Flags);
  }
  const PEMemoryBlock metadata = pe_reader->GetMetadataBlock();
  std::optional<MetadataReader> reader;
  try {
    reader.emplace(metadata.Pointer(), metadata.Length(), MetadataReaderOptions::ProjectWinRT, nullptr, &*pe_reader);
  } catch (const OverflowException& failure) {
    throw BadImageFormatException(failure.Message());
  }
  DescribeMetadata(*reader, cache, description);
}

AssemblyDescription DescribeStream(Stream& stream, FrameworkCache& cache) {
  AssemblyDescription description;
  if (stream.ReadByte() != 'M' || stream.ReadByte() != 'Z') return description;
  stream.Seek(0, SeekOrigin::kBegin);
  try {
    DescribePE(stream, cache, description);
  } catch (const BadImageFormatException& failure) {
    description = AssemblyDescription{};
    description.kind = Kind::kMalformed;
    description.message = failure.Message();
  }
  return description;
}

// A file's description; a mapped block that lost pages while it was read
// fails the file as a copied block that comes up short does, whatever the
// reader made of the zeros.
AssemblyDescription DescribeOpenedFile(platform::File file, FrameworkCache& cache) {
  const uint64_t spoiled_before = platform::MappedViewsSpoiledOnThisThread();
  const auto read_zeros = [&] { return platform::MappedViewsSpoiledOnThisThread() != spoiled_before; };
  AssemblyDescription description;
  try {
    FileStream stream(std::move(file));
    description = DescribeStream(stream, cache);
  } catch (...) {
    if (read_zeros()) Throw::UnexpectedStreamEnd();
    throw;
  }
  if (read_zeros()) Throw::UnexpectedStreamEnd();
  return description;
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
    AssemblyDescription description;
    if (MemoryBlock(bytes.data(), 2).PeekUInt16(0) == ('Z' << 8 | 'M')) {
      description.kind = Kind::kMalformed;
      description.message = kImageTooLargeMessage;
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
  return DescribeOpenedFile(platform::File::OpenForSharedRead(folder, name, path), cache);
}

}  // namespace tarvel

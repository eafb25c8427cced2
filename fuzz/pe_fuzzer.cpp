// The PE reader alone over an image held in memory: the headers, the
// section table, the mapping of RVAs to offsets, the CLI header and the
// bounds of the metadata block. A malformed image fails with
// BadImageFormatException, which the tool reports for the file; any other
// failure is a finding.

#include <algorithm>
#include <cstring>
#include <memory>

#include "FuzzTarget.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"

namespace tarvel::fuzz {
namespace {

void MapDirectories(const PEHeaders& headers) {
  std::vector<DirectoryEntry> directories;
  if (const std::optional<PEHeader>& pe = headers.PEHeader()) {
    directories = {pe->ExportTableDirectory,        pe->ImportTableDirectory,
                   pe->ResourceTableDirectory,      pe->ExceptionTableDirectory,
                   pe->CertificateTableDirectory,   pe->BaseRelocationTableDirectory,
                   pe->DebugTableDirectory,         pe->ArchitectureTableDirectory,
                   pe->GlobalPointerTableDirectory, pe->ThreadLocalStorageTableDirectory,
                   pe->LoadConfigTableDirectory,    pe->BoundImportTableDirectory,
                   pe->ImportAddressTableDirectory, pe->DelayImportTableDirectory,
                   pe->CorHeaderTableDirectory};
  }
  if (const std::optional<CorHeader>& cor = headers.CorHeader()) {
    directories.insert(directories.end(),
                       {cor->MetadataDirectory, cor->ResourcesDirectory, cor->StrongNameSignatureDirectory,
                        cor->CodeManagerTableDirectory, cor->VtableFixupsDirectory,
                        cor->ExportAddressTableJumpsDirectory, cor->ManagedNativeHeaderDirectory});
  }
  const auto section_count = static_cast<int32_t>(headers.SectionHeaders().size());
  for (const SectionHeader& section : headers.SectionHeaders()) {
    const int32_t index = headers.GetContainingSectionIndex(section.VirtualAddress);
    Require(index >= -1 && index < section_count, "a section index names a section");
  }
  for (const DirectoryEntry& directory : directories) {
    int32_t offset = 0;
    // A found directory's offset is PointerToRawData plus the distance into
    // the section, wrapping in 32 bits: it may be negative, and only the
    // bounds tests of its users keep it inside the image.
    if (!headers.TryGetDirectoryOffset(directory, offset, true)) Require(offset == -1, "no directory: offset -1");
    TolerateMalformed([&] { headers.TryGetDirectoryOffset(directory, offset, false); });
  }
}

// The metadata block as the tool's reader makes it, and its bytes; none
// when the image has no metadata. The block must lie inside the image.
std::vector<uint8_t> ReadMetadataBlock(std::span<const uint8_t> image, PEStreamOptions options) {
  const auto length = static_cast<int32_t>(image.size());
  PEReader reader(std::make_unique<ReadOnlyUnmanagedMemoryStream>(image.data(), length), options);
  const PEHeaders& headers = reader.GetPEHeaders();
  MapDirectories(headers);
  if (!reader.HasMetadata()) return {};
  const PEMemoryBlock block = reader.GetMetadataBlock();
  Require(block.Length() == headers.MetadataSize(), "the block has the metadata size");
  Require(headers.MetadataStartOffset() >= 0 &&
              int64_t{headers.MetadataStartOffset()} + headers.MetadataSize() <= int64_t{length},
          "the metadata lies inside the image");
  const std::span<const uint8_t> content = block.Content().AsSpan();
  if (options == PEStreamOptions::None) {
    // A view of the caller's bytes at the metadata's offset.
    Require(content.data() == image.data() + headers.MetadataStartOffset(), "the block is a view of the image");
  }
  return {content.begin(), content.end()};
}

void ReadImage(std::span<const uint8_t> image) {
  if (image.size() > static_cast<size_t>(INT32_MAX)) return;
  std::vector<uint8_t> metadata;
  bool malformed = true;
  TolerateMalformed([&] {
    metadata = ReadMetadataBlock(image, PEStreamOptions::None);
    malformed = false;
  });
  // Read whole at once, the image must give the same headers and block.
  std::vector<uint8_t> prefetched;
  bool prefetched_malformed = true;
  TolerateMalformed([&] {
    prefetched = ReadMetadataBlock(image, PEStreamOptions::PrefetchEntireImage | PEStreamOptions::PrefetchMetadata);
    prefetched_malformed = false;
  });
  Require(malformed == prefetched_malformed, "prefetching fails where reading on demand fails");
  Require(metadata == prefetched, "prefetching gives the same metadata");
  // The metadata alone at construction: the same again, an image without
  // metadata (an object file without .cormeta) included.
  std::vector<uint8_t> metadata_only;
  bool metadata_only_malformed = true;
  TolerateMalformed([&] {
    metadata_only = ReadMetadataBlock(image, PEStreamOptions::PrefetchMetadata);
    metadata_only_malformed = false;
  });
  Require(malformed == metadata_only_malformed, "prefetching the metadata fails where reading on demand fails");
  Require(metadata == metadata_only, "prefetching the metadata gives the same metadata");
}

}  // namespace
}  // namespace tarvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarvel::fuzz::RunInput([&] { tarvel::fuzz::ReadImage({data, size}); });
}

#include "reader/pe/PEHeaders.h"

#include <algorithm>

#include "reader/pe/PEBinaryReader.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

namespace tarvel {
namespace {

constexpr uint16_t kDosSignature = 0x5A4D;            // "MZ"
constexpr uint32_t kPESignature = 0x00004550;         // "PE\0\0"
constexpr int32_t kPESignatureOffsetLocation = 0x3C;  // e_lfanew
constexpr int32_t kSectionNameSize = 8;
constexpr int32_t kSectionHeaderSize = 40;

// RVA arithmetic wraps in 32 bits, as the loader's own sums do.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrappingSubtract(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

DirectoryEntry ReadDirectoryEntry(PEBinaryReader& reader) {
  DirectoryEntry entry;
  entry.RelativeVirtualAddress = reader.ReadInt32();
  entry.Size = reader.ReadInt32();
  return entry;
}

CoffHeader ReadCoffHeader(PEBinaryReader& reader) {
  CoffHeader header;
  header.Machine = reader.ReadUInt16();
  header.NumberOfSections = reader.ReadInt16();
  header.TimeDateStamp = reader.ReadInt32();
  header.PointerToSymbolTable = reader.ReadInt32();
  header.NumberOfSymbols = reader.ReadInt32();
  header.SizeOfOptionalHeader = reader.ReadInt16();
  header.Characteristics = reader.ReadUInt16();
  return header;
}

// Sixteen directories are read whatever SizeOfOptionalHeader and
// NumberOfRvaAndSizes say.
PEHeader ReadPEHeader(PEBinaryReader& reader) {
  PEHeader header;
  header.Magic = reader.ReadUInt16();
  if (header.Magic != kPE32Magic && header.Magic != kPE32PlusMagic) {
    Throw::UnknownPEMagic();
  }
  const bool is_pe32_plus = header.Magic == kPE32PlusMagic;
  header.MajorLinkerVersion = reader.ReadByte();
  header.MinorLinkerVersion = reader.ReadByte();
  header.SizeOfCode = reader.ReadInt32();
  header.SizeOfInitializedData = reader.ReadInt32();
  header.SizeOfUninitializedData = reader.ReadInt32();
  header.AddressOfEntryPoint = reader.ReadInt32();
  header.BaseOfCode = reader.ReadInt32();
  if (is_pe32_plus) {
    header.ImageBase = reader.ReadUInt64();
  } else {
    header.BaseOfData = reader.ReadInt32();
    header.ImageBase = reader.ReadUInt32();
  }
  header.SectionAlignment = reader.ReadInt32();
  header.FileAlignment = reader.ReadInt32();
  header.MajorOperatingSystemVersion = reader.ReadUInt16();
  header.MinorOperatingSystemVersion = reader.ReadUInt16();
  header.MajorImageVersion = reader.ReadUInt16();
  header.MinorImageVersion = reader.ReadUInt16();
  header.MajorSubsystemVersion = reader.ReadUInt16();
  header.MinorSubsystemVersion = reader.ReadUInt16();
  reader.ReadUInt32();  // Win32VersionValue
  header.SizeOfImage = reader.ReadInt32();
  header.SizeOfHeaders = reader.ReadInt32();
  header.CheckSum = reader.ReadUInt32();
  header.Subsystem = reader.ReadUInt16();
  header.DllCharacteristics = reader.ReadUInt16();
  if (is_pe32_plus) {
    header.SizeOfStackReserve = reader.ReadUInt64();
    header.SizeOfStackCommit = reader.ReadUInt64();
    header.SizeOfHeapReserve = reader.ReadUInt64();
    header.SizeOfHeapCommit = reader.ReadUInt64();
  } else {
    header.SizeOfStackReserve = reader.ReadUInt32();
    header.SizeOfStackCommit = reader.ReadUInt32();
    header.SizeOfHeapReserve = reader.ReadUInt32();
    header.SizeOfHeapCommit = reader.ReadUInt32();
  }
  reader.ReadUInt32();  // LoaderFlags
  header.NumberOfRvaAndSizes = reader.ReadInt32();
  header.ExportTableDirectory = ReadDirectoryEntry(reader);
  header.ImportTableDirectory = ReadDirectoryEntry(reader);
  header.ResourceTableDirectory = ReadDirectoryEntry(reader);
  header.ExceptionTableDirectory = ReadDirectoryEntry(reader);
  header.CertificateTableDirectory = ReadDirectoryEntry(reader);
  header.BaseRelocationTableDirectory = ReadDirectoryEntry(reader);
  header.DebugTableDirectory = ReadDirectoryEntry(reader);
  header.ArchitectureTableDirectory = ReadDirectoryEntry(reader);
  header.GlobalPointerTableDirectory = ReadDirectoryEntry(reader);
  header.ThreadLocalStorageTableDirectory = ReadDirectoryEntry(reader);
  header.LoadConfigTableDirectory = ReadDirectoryEntry(reader);
  header.BoundImportTableDirectory = ReadDirectoryEntry(reader);
  header.ImportAddressTableDirectory = ReadDirectoryEntry(reader);
  header.DelayImportTableDirectory = ReadDirectoryEntry(reader);
  header.CorHeaderTableDirectory = ReadDirectoryEntry(reader);
  ReadDirectoryEntry(reader);  // reserved
  return header;
}

CorHeader ReadCorHeader(PEBinaryReader& reader) {
  CorHeader header;
  reader.ReadInt32();  // cb
  header.MajorRuntimeVersion = reader.ReadUInt16();
  header.MinorRuntimeVersion = reader.ReadUInt16();
  header.MetadataDirectory = ReadDirectoryEntry(reader);
  header.Flags = reader.ReadInt32();
  header.EntryPointTokenOrRelativeVirtualAddress = reader.ReadInt32();
  header.ResourcesDirectory = ReadDirectoryEntry(reader);
  header.StrongNameSignatureDirectory = ReadDirectoryEntry(reader);
  header.CodeManagerTableDirectory = ReadDirectoryEntry(reader);
  header.VtableFixupsDirectory = ReadDirectoryEntry(reader);
  header.ExportAddressTableJumpsDirectory = ReadDirectoryEntry(reader);
  header.ManagedNativeHeaderDirectory = ReadDirectoryEntry(reader);
  return header;
}

SectionHeader ReadSectionHeader(PEBinaryReader& reader) {
  SectionHeader header;
  header.Name = reader.ReadNullPaddedUTF8(kSectionNameSize);
  header.VirtualSize = reader.ReadInt32();
  header.VirtualAddress = reader.ReadInt32();
  header.SizeOfRawData = reader.ReadInt32();
  header.PointerToRawData = reader.ReadInt32();
  header.PointerToRelocations = reader.ReadInt32();
  header.PointerToLineNumbers = reader.ReadInt32();
  header.NumberOfRelocations = reader.ReadUInt16();
  header.NumberOfLineNumbers = reader.ReadUInt16();
  header.Characteristics = reader.ReadInt32();
  return header;
}

}  // namespace

PEHeaders::PEHeaders(Stream* stream, int32_t size, bool is_loaded_image) {
  CheckPEStreamArgument(stream);
  is_loaded_image_ = is_loaded_image;
  const int32_t image_size = GetAndValidateSize(*stream, size, "peStream");
  PEBinaryReader reader(*stream, image_size);

  SkipDosHeader(reader);
  coff_header_start_offset_ = reader.CurrentOffset();
  coff_header_ = ReadCoffHeader(reader);
  if (!is_coff_only_) {
    pe_header_start_offset_ = reader.CurrentOffset();
    pe_header_ = ReadPEHeader(reader);
  }
  ReadSectionHeaders(reader, image_size);
  if (!is_coff_only_) {
    int32_t cor_header_offset = -1;
    if (TryCalculateCorHeaderOffset(cor_header_offset)) {
      cor_header_start_offset_ = cor_header_offset;
      reader.Seek(cor_header_offset);
      cor_header_ = ReadCorHeader(reader);
    }
  }
  CalculateMetadataLocation(image_size);
}

void PEHeaders::SkipDosHeader(PEBinaryReader& reader) {
  const uint16_t dos_signature = reader.ReadUInt16();
  if (dos_signature != kDosSignature) {
    if (dos_signature == 0 && reader.ReadUInt16() == 0xFFFF) {
      // An import library member or an anonymous object (not a COFF file).
      Throw::UnknownFileFormat();
    }
    is_coff_only_ = true;
    reader.Seek(0);
    return;
  }
  reader.Seek(kPESignatureOffsetLocation);
  const int32_t pe_signature_offset = reader.ReadInt32();
  reader.Seek(pe_signature_offset);
  if (reader.ReadUInt32() != kPESignature) Throw::InvalidPESignature();
}

void PEHeaders::ReadSectionHeaders(PEBinaryReader& reader, int32_t image_size) {
  const int16_t count = coff_header_.NumberOfSections;
  if (count < 0) Throw::InvalidNumberOfSections();
  // The count is just declared: room for no more rows than the rest of the
  // image holds, so that a few bytes cannot ask for 32,767 rows.
  const int64_t rows_held = (int64_t{image_size} - reader.CurrentOffset()) / kSectionHeaderSize;
  section_headers_.reserve(static_cast<size_t>(std::clamp<int64_t>(rows_held, 0, count)));
  for (int16_t i = 0; i < count; ++i) section_headers_.push_back(ReadSectionHeader(reader));
}

int32_t PEHeaders::GetContainingSectionIndex(int32_t relative_virtual_address) const noexcept {
  for (size_t i = 0; i < section_headers_.size(); ++i) {
    const SectionHeader& section = section_headers_[i];
    if (section.VirtualAddress <= relative_virtual_address &&
        relative_virtual_address < WrappingAdd(section.VirtualAddress, section.VirtualSize)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

bool PEHeaders::TryGetDirectoryOffset(const DirectoryEntry& directory, int32_t& offset,
                                      bool can_cross_section_boundary) const {
  const int32_t index = GetContainingSectionIndex(directory.RelativeVirtualAddress);
  if (index < 0) {
    offset = -1;
    return false;
  }
  const SectionHeader& section = section_headers_[static_cast<size_t>(index)];
  const int32_t relative = WrappingSubtract(directory.RelativeVirtualAddress, section.VirtualAddress);
  if (!can_cross_section_boundary && directory.Size > WrappingSubtract(section.VirtualSize, relative)) {
    Throw::SectionTooSmall();
  }
  offset = is_loaded_image_ ? directory.RelativeVirtualAddress : WrappingAdd(section.PointerToRawData, relative);
  return true;
}

bool PEHeaders::TryCalculateCorHeaderOffset(int32_t& start_offset) const {
  if (!TryGetDirectoryOffset(pe_header_->CorHeaderTableDirectory, start_offset,
                             /*can_cross_section_boundary=*/false)) {
    start_offset = -1;
    return false;
  }
  if (pe_header_->CorHeaderTableDirectory.Size < CorHeader::kSize) {
    Throw::InvalidCorHeaderSize();
  }
  return true;
}

void PEHeaders::CalculateMetadataLocation(int32_t image_size) {
  int32_t start = -1;
  int32_t size = 0;
  if (is_coff_only_) {
    const SectionHeader* cormeta = nullptr;
    for (const SectionHeader& section : section_headers_) {
      if (section.Name == u".cormeta") {
        cormeta = &section;
        break;
      }
    }
    if (cormeta == nullptr) {
      metadata_start_offset_ = -1;
      metadata_size_ = 0;
      return;
    }
    start = is_loaded_image_ ? cormeta->VirtualAddress : cormeta->PointerToRawData;
    size = is_loaded_image_ ? cormeta->VirtualSize : cormeta->SizeOfRawData;
  } else if (!cor_header_.has_value()) {
    metadata_start_offset_ = 0;
    metadata_size_ = 0;
    return;
  } else {
    if (!TryGetDirectoryOffset(cor_header_->MetadataDirectory, start, /*can_cross_section_boundary=*/false)) {
      Throw::MissingDataDirectory();
    }
    size = cor_header_->MetadataDirectory.Size;
  }
  if (start < 0 || start >= image_size || size <= 0 || int64_t{start} > int64_t{image_size} - size) {
    Throw::InvalidMetadataSectionSpan();
  }
  metadata_start_offset_ = start;
  metadata_size_ = size;
}

}  // namespace tarvel

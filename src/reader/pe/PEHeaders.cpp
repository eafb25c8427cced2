#include "reader/pe/PEHeaders.h"

#include <algorithm>

#include "reader/pe/PEBinaryReader.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;
namespace {

constexpr uint16_t kDosSignature = 0x5A4D;            // "MZ"
constexpr uint32_t kPESignature = 0x00004550;         // "PE\0\0"
constexpr int32_t kPESignatureOffsetLocation = 0x3C;  // e_lfanew
constexpr int32_t kSectionNameSize = 8;
// 8 name bytes, six 4-byte fields, two 2-byte counts and 4 bytes of characteristics. This and the
// other structure sizes must equal what the matching read function consumes, as ReadStructure
// asserts.
constexpr int32_t kSectionHeaderSize = 40;
constexpr int32_t kCoffHeaderSize = 20;
// The optional header behind its Magic, sixteen directories included.
constexpr int32_t kPE32HeaderSizeAfterMagic = 224 - 2;
// 16 more than PE32: the four stack and heap sizes take 8 bytes each instead of 4, while the wider
// ImageBase fills the room of the absent BaseOfData.
constexpr int32_t kPE32PlusHeaderSizeAfterMagic = 240 - 2;

// RVA arithmetic wraps in 32 bits, as the loader's own sums do.
int32_t WrappingAdd(int32_t a, int32_t b) {
  // Summed as unsigned, where overflow is defined to wrap: 0x7FFFF000 + 0x2000 gives 0x80001000, a
  // negative int32_t.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrappingSubtract(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The structures are read by one body of code from either source of fields
// (PEBinaryReader::ReadStructure): the reader itself or a StructureFields.

template <typename Fields>
DirectoryEntry ReadDirectoryEntry(Fields& fields) {
  DirectoryEntry entry;
  entry.RelativeVirtualAddress = fields.ReadInt32();
  entry.Size = fields.ReadInt32();
  return entry;
}

template <typename Fields>
CoffHeader ReadCoffHeader(Fields& fields) {
  CoffHeader header;
  header.Machine = fields.ReadUInt16();
  // Kept signed, so a stored count of 40,000 becomes -25,536 and ReadSectionHeaders rejects it.
  header.NumberOfSections = fields.ReadInt16();
  header.TimeDateStamp = fields.ReadInt32();
  header.PointerToSymbolTable = fields.ReadInt32();
  header.NumberOfSymbols = fields.ReadInt32();
  header.SizeOfOptionalHeader = fields.ReadInt16();
  header.Characteristics = fields.ReadUInt16();
  return header;
}

// The optional header behind its Magic. Sixteen directories are read
// whatever SizeOfOptionalHeader and NumberOfRvaAndSizes say.
template <typename Fields>
PEHeader ReadPEHeaderAfterMagic(Fields& fields, uint16_t magic) {
  PEHeader header;
  header.Magic = magic;
  // ReadPEHeader has let through just the two known values, so anything else here means PE32.
  const bool is_pe32_plus = header.Magic == kPE32PlusMagic;
  header.MajorLinkerVersion = fields.ReadByte();
  header.MinorLinkerVersion = fields.ReadByte();
  header.SizeOfCode = fields.ReadInt32();
  header.SizeOfInitializedData = fields.ReadInt32();
  header.SizeOfUninitializedData = fields.ReadInt32();
  header.AddressOfEntryPoint = fields.ReadInt32();
  header.BaseOfCode = fields.ReadInt32();
  if (is_pe32_plus) {
    header.ImageBase = fields.ReadUInt64();
  } else {
    header.BaseOfData = fields.ReadInt32();
    // Read unsigned, so a base of 0x80000000 or above widens without sign extension.
    header.ImageBase = fields.ReadUInt32();
  }
  header.SectionAlignment = fields.ReadInt32();
  header.FileAlignment = fields.ReadInt32();
  header.MajorOperatingSystemVersion = fields.ReadUInt16();
  header.MinorOperatingSystemVersion = fields.ReadUInt16();
  header.MajorImageVersion = fields.ReadUInt16();
  header.MinorImageVersion = fields.ReadUInt16();
  header.MajorSubsystemVersion = fields.ReadUInt16();
  header.MinorSubsystemVersion = fields.ReadUInt16();
  // Dropped, but it must be consumed: the fields have no offsets of their own, and those behind it
  // would shift by 4 bytes.
  fields.ReadUInt32();  // Win32VersionValue
  header.SizeOfImage = fields.ReadInt32();
  header.SizeOfHeaders = fields.ReadInt32();
  header.CheckSum = fields.ReadUInt32();
  header.Subsystem = fields.ReadUInt16();
  header.DllCharacteristics = fields.ReadUInt16();
  if (is_pe32_plus) {
    header.SizeOfStackReserve = fields.ReadUInt64();
    header.SizeOfStackCommit = fields.ReadUInt64();
    header.SizeOfHeapReserve = fields.ReadUInt64();
    header.SizeOfHeapCommit = fields.ReadUInt64();
  } else {
    header.SizeOfStackReserve = fields.ReadUInt32();
    header.SizeOfStackCommit = fields.ReadUInt32();
    header.SizeOfHeapReserve = fields.ReadUInt32();
    header.SizeOfHeapCommit = fields.ReadUInt32();
  }
  fields.ReadUInt32();  // LoaderFlags
  header.NumberOfRvaAndSizes = fields.ReadInt32();
  header.ExportTableDirectory = ReadDirectoryEntry(fields);
  header.ImportTableDirectory = ReadDirectoryEntry(fields);
  header.ResourceTableDirectory = ReadDirectoryEntry(fields);
  header.ExceptionTableDirectory = ReadDirectoryEntry(fields);
  header.CertificateTableDirectory = ReadDirectoryEntry(fields);
  header.BaseRelocationTableDirectory = ReadDirectoryEntry(fields);
  header.DebugTableDirectory = ReadDirectoryEntry(fields);
  header.ArchitectureTableDirectory = ReadDirectoryEntry(fields);
  header.GlobalPointerTableDirectory = ReadDirectoryEntry(fields);
  header.ThreadLocalStorageTableDirectory = ReadDirectoryEntry(fields);
  header.LoadConfigTableDirectory = ReadDirectoryEntry(fields);
  header.BoundImportTableDirectory = ReadDirectoryEntry(fields);
  header.ImportAddressTableDirectory = ReadDirectoryEntry(fields);
  header.DelayImportTableDirectory = ReadDirectoryEntry(fields);
  header.CorHeaderTableDirectory = ReadDirectoryEntry(fields);
  // Consuming the sixteenth entry leaves the reader at the section table and brings the total to
  // the size that ReadStructure was given.
  ReadDirectoryEntry(fields);  // reserved
  return header;
}

// The Magic is tested before anything else of the header is read.
PEHeader ReadPEHeader(PEBinaryReader& reader) {
  const uint16_t magic = reader.ReadUInt16();
  if (magic != kPE32Magic && magic != kPE32PlusMagic) Throw::UnknownPEMagic();
  // The Magic selects both this size and the layout decoded below, and the two must agree: 238
  // bytes for PE32+, 222 for PE32.
  const int32_t size = magic == kPE32PlusMagic ? kPE32PlusHeaderSizeAfterMagic : kPE32HeaderSizeAfterMagic;
  return reader.ReadStructure(size, [magic](auto& fields) { return ReadPEHeaderAfterMagic(fields, magic); });
}

// Takes 24 bytes through the entry point field, then six directories of 8 bytes, 72 in all;
// CorHeader::kSize has to match.
template <typename Fields>
CorHeader ReadCorHeader(Fields& fields) {
  CorHeader header;
  fields.ReadInt32();  // cb
  header.MajorRuntimeVersion = fields.ReadUInt16();
  header.MinorRuntimeVersion = fields.ReadUInt16();
  header.MetadataDirectory = ReadDirectoryEntry(fields);
  header.Flags = fields.ReadInt32();
  header.EntryPointTokenOrRelativeVirtualAddress = fields.ReadInt32();
  header.ResourcesDirectory = ReadDirectoryEntry(fields);
  header.StrongNameSignatureDirectory = ReadDirectoryEntry(fields);
  header.CodeManagerTableDirectory = ReadDirectoryEntry(fields);
  header.VtableFixupsDirectory = ReadDirectoryEntry(fields);
  header.ExportAddressTableJumpsDirectory = ReadDirectoryEntry(fields);
  header.ManagedNativeHeaderDirectory = ReadDirectoryEntry(fields);
  return header;
}

template <typename Fields>
SectionHeader ReadSectionHeader(Fields& fields) {
  SectionHeader header;
  // A fixed field of 8 bytes, padded but not necessarily terminated: ".text" has three zero bytes
  // behind it, while ".cormeta" fills the field.
  header.Name = fields.ReadNullPaddedUTF8(kSectionNameSize);
  header.VirtualSize = fields.ReadInt32();
  header.VirtualAddress = fields.ReadInt32();
  header.SizeOfRawData = fields.ReadInt32();
  header.PointerToRawData = fields.ReadInt32();
  header.PointerToRelocations = fields.ReadInt32();
  header.PointerToLineNumbers = fields.ReadInt32();
  header.NumberOfRelocations = fields.ReadUInt16();
  header.NumberOfLineNumbers = fields.ReadUInt16();
  header.Characteristics = fields.ReadInt32();
  return header;
}

}  // namespace

// The stream is checked before it is dereferenced, and is_loaded_image_ is set before any header
// is read because the offset calculations depend on it. The reader takes the stream's position at
// its construction as offset 0 of the image.
PEHeaders::PEHeaders(Stream* stream, int32_t size, bool is_loaded_image) {
  CheckPEStreamArgument(stream);
  is_loaded_image_ = is_loaded_image;
  const int32_t image_size = GetAndValidateSize(*stream, size, "peStream");
  PEBinaryReader reader(*stream, image_size);

  // Must run first: it sets is_coff_only_, which decides what the next call reads.
  SkipDosHeader(reader);
  ReadHeadersBehindDosHeader(reader, image_size);
}

// Expects the reader at the COFF header. A COFF-only object skips the optional and CLI headers, so
// pe_header_ and cor_header_ are not filled for it.
void PEHeaders::ReadHeadersBehindDosHeader(PEBinaryReader& reader, int32_t image_size) {
  coff_header_start_offset_ = reader.CurrentOffset();
  coff_header_ = reader.ReadStructure(kCoffHeaderSize, [](auto& fields) { return ReadCoffHeader(fields); });
  if (!is_coff_only_) {
    pe_header_start_offset_ = reader.CurrentOffset();
    pe_header_ = ReadPEHeader(reader);
  }
  ReadSectionHeaders(reader, image_size);
  if (!is_coff_only_) {
    int32_t cor_header_offset = -1;
    // False means that the image has no CLI header; cor_header_ then stays empty, which
    // CalculateMetadataLocation treats as no metadata, not as a failure.
    if (TryCalculateCorHeaderOffset(cor_header_offset)) {
      cor_header_start_offset_ = cor_header_offset;
      // The computed offset has not been compared with the image size yet; Seek makes that test.
      reader.Seek(cor_header_offset);
      cor_header_ = reader.ReadStructure(CorHeader::kSize, [](auto& fields) { return ReadCorHeader(fields); });
    }
  }
  // Last, since it searches the section table and, for a PE image, needs the CLI header's metadata
  // directory.
  CalculateMetadataLocation(image_size);
}

void PEHeaders::SkipDosHeader(PEBinaryReader& reader) {
  const uint16_t dos_signature = reader.ReadUInt16();
  if (dos_signature != kDosSignature) {
    // The second word is read just when the first is 0, so an object with a nonzero Machine is not
    // examined further.
    if (dos_signature == 0 && reader.ReadUInt16() == 0xFFFF) {
      // An import library member or an anonymous object (not a COFF file).
      Throw::UnknownFileFormat();
    }
    is_coff_only_ = true;
    // Gives back the two or four bytes consumed above, which belong to the COFF header.
    reader.Seek(0);
    return;
  }
  reader.Seek(kPESignatureOffsetLocation);
  const int32_t pe_signature_offset = reader.ReadInt32();
  // Seek takes the offset as unsigned, so a negative value from the image fails there as one past
  // the end.
  reader.Seek(pe_signature_offset);
  // Reading the signature moves the reader to the COFF header: a signature at 0x80 puts that
  // header at 0x84.
  if (reader.ReadUInt32() != kPESignature) Throw::InvalidPESignature();
}

void PEHeaders::ReadSectionHeaders(PEBinaryReader& reader, int32_t image_size) {
  const int16_t count = coff_header_.NumberOfSections;
  if (count < 0) Throw::InvalidNumberOfSections();
  // The count is just declared: room for no more rows than the rest of the
  // image holds, so that a few bytes cannot ask for 32,767 rows.
  const int64_t rows_held = (int64_t{image_size} - reader.CurrentOffset()) / kSectionHeaderSize;
  // With 624 bytes left there is room for 15 whole rows, so a declared 32,767 reserves 15 and a
  // declared 3 reserves 3. The loop still runs to the declared count and fails at the first row
  // that passes the image's end.
  section_headers_.reserve(static_cast<size_t>(std::clamp<int64_t>(rows_held, 0, count)));
  for (int16_t i = 0; i < count; ++i) {
    section_headers_.push_back(
        reader.ReadStructure(kSectionHeaderSize, [](auto& fields) { return ReadSectionHeader(fields); }));
  }
}

// Searches in table order, so the first match wins if sections overlap; -1 when none contains the
// address.
int32_t PEHeaders::GetContainingSectionIndex(int32_t relative_virtual_address) const noexcept {
  for (size_t i = 0; i < section_headers_.size(); ++i) {
    const SectionHeader& section = section_headers_[i];
    // The end is exclusive: a section at 0x2000 with VirtualSize 0x500 holds 0x2000 through
    // 0x24FF. An empty section, or one whose end wraps below its start, matches nothing.
    if (section.VirtualAddress <= relative_virtual_address &&
        relative_virtual_address < WrappingAdd(section.VirtualAddress, section.VirtualSize)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Returns false with offset -1 when no section holds the directory's start. The offset is not
// compared with the image size here; Seek and CalculateMetadataLocation do that for the CLI header
// and the metadata.
bool PEHeaders::TryGetDirectoryOffset(const DirectoryEntry& directory, int32_t& offset,
                                      bool can_cross_section_boundary) const {
  const int32_t index = GetContainingSectionIndex(directory.RelativeVirtualAddress);
  if (index < 0) {
    offset = -1;
    return false;
  }
  const SectionHeader& section = section_headers_[static_cast<size_t>(index)];
  const int32_t relative = WrappingSubtract(directory.RelativeVirtualAddress, section.VirtualAddress);
  // At 0x50 into a section of 0x500 bytes, 0x4B0 remain: a directory of that size fits and one of
  // 0x4B1 raises. Zero and negative sizes are rejected by the size tests in
  // TryCalculateCorHeaderOffset and CalculateMetadataLocation.
  if (!can_cross_section_boundary && directory.Size > WrappingSubtract(section.VirtualSize, relative)) {
    Throw::SectionTooSmall();
  }
  // A loaded image is laid out by RVA, a file by raw data. For RVA 0x2050 in a section at 0x2000
  // with raw data at 0x400, the offset is 0x2050 loaded and 0x450 in a file.
  offset = is_loaded_image_ ? directory.RelativeVirtualAddress : WrappingAdd(section.PointerToRawData, relative);
  return true;
}

// Needs pe_header_ to be filled, so the caller must have ruled out a COFF-only object. A directory
// that lies in no section gives false, but one that is found and too small raises.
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

// Records -1 and 0 for a COFF object without the metadata section, 0 and 0 for a PE image without
// a CLI header, and otherwise a span tested against the image.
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
    // The size must come from the same layout as the start: virtual values when loaded, raw values
    // in a file.
    size = is_loaded_image_ ? cormeta->VirtualSize : cormeta->SizeOfRawData;
  } else if (!cor_header_.has_value()) {
    metadata_start_offset_ = 0;
    metadata_size_ = 0;
    return;
  } else {
    // With a CLI header present, metadata that lies in no section is a failure, unlike a missing
    // CLI header.
    if (!TryGetDirectoryOffset(cor_header_->MetadataDirectory, start, /*can_cross_section_boundary=*/false)) {
      Throw::MissingDataDirectory();
    }
    size = cor_header_->MetadataDirectory.Size;
  }
  // The sum start + size could overflow, so the size is subtracted from the image size in 64 bits
  // instead. In an image of 0x1000 bytes, a start of 0xF00 allows a size of 0x100 and rejects
  // 0x101.
  if (start < 0 || start >= image_size || size <= 0 || int64_t{start} > int64_t{image_size} - size) {
    Throw::InvalidMetadataSectionSpan();
  }
  metadata_start_offset_ = start;
  metadata_size_ = size;
}

}  // namespace tarvel

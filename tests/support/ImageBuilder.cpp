/*
 * Turns the settings collected by the ImageBuilder setters into the bytes of a PE file. The
 * setters only store values, so their order rarely matters. Build first places every section in
 * the file and in memory, then writes the headers and contents front to back through a
 * little-endian Writer, and last fills in the CLI header, whose metadata address depends on that
 * placement. An override changes what a header field says while the bytes stay where the layout
 * put them, except for the PE signature offset and the virtual addresses, which do move things.
 * The returned TestImage carries the offsets that its patch methods are meant to be used with.
 */
#include "support/ImageBuilder.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace tarvel::testing {
namespace {

// Little-endian writer over a growing byte vector.
class Writer {
 public:
  // Keeps a reference, so the vector must outlive the writer, and positions count from the
  // vector's start.
  explicit Writer(std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  size_t Position() const { return bytes_.size(); }
  void UInt8(uint8_t value) { bytes_.push_back(value); }
  // Low byte first: 0x014C becomes 4C 01. The wider writes are built from this one and so keep the
  // same order.
  void UInt16(uint16_t value) {
    UInt8(static_cast<uint8_t>(value));
    UInt8(static_cast<uint8_t>(value >> 8));
  }
  void UInt32(uint32_t value) {
    UInt16(static_cast<uint16_t>(value));
    UInt16(static_cast<uint16_t>(value >> 16));
  }
  void Int32(int32_t value) { UInt32(static_cast<uint32_t>(value)); }
  void UInt64(uint64_t value) {
    UInt32(static_cast<uint32_t>(value));
    UInt32(static_cast<uint32_t>(value >> 32));
  }
  void Bytes(std::span<const uint8_t> values) { bytes_.insert(bytes_.end(), values.begin(), values.end()); }
  // Fills with zeros up to an absolute position, not by a count. A position behind the end would
  // make resize cut off bytes already written, hence the assertion.
  void PadTo(size_t position) {
    assert(position >= Position() && "layout never moves backwards");
    bytes_.resize(position, 0);
  }
  void Directory(ImageDirectory directory) {
    Int32(directory.rva);
    Int32(directory.size);
  }

 private:
  std::vector<uint8_t>& bytes_;
};

// Rounds a non-negative value up to a multiple of the alignment: 1 gives 512 for an alignment of
// 512, while 0 and 512 stay as they are.
int32_t AlignUp(int32_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }
// Virtual addresses may be set near the top of the range; lay them out in 64 bits.
int64_t AlignUp64(int64_t value, int64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A section with every value decided.
struct PlacedSection {
  std::string name;
  int32_t virtual_address;
  int32_t virtual_size;
  int32_t size_of_raw_data;
  // What the section header claims. A test may set it apart from contents_offset, which is where
  // the bytes really go.
  int32_t pointer_to_raw_data;
  uint32_t characteristics;
  std::vector<uint8_t> contents;
  int32_t contents_offset;  // where the contents are written
};

}  // namespace

// at() throws std::out_of_range beyond the end, so a patch never grows the image.
void TestImage::PatchUInt16(size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void TestImage::PatchUInt32(size_t offset, uint32_t value) {
  PatchUInt16(offset, static_cast<uint16_t>(value));
  PatchUInt16(offset + 2, static_cast<uint16_t>(value >> 16));
}

// The range is checked before the copy because std::copy has no bounds check of its own. A patch
// that ends exactly at the image's end is accepted.
void TestImage::PatchBytes(size_t offset, std::span<const uint8_t> values) {
  if (offset + values.size() > bytes.size()) throw std::out_of_range("patch beyond the image");
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Only shrinks. The recorded offsets are left alone, so afterwards some of them may lie beyond the
// end.
void TestImage::Truncate(size_t size) {
  if (size > bytes.size()) throw std::out_of_range("truncating to more than the image");
  bytes.resize(size);
}

// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t TestImage::ReadUInt32(size_t offset) const {
  return uint32_t{bytes.at(offset)} | uint32_t{bytes.at(offset + 1)} << 8 | uint32_t{bytes.at(offset + 2)} << 16 |
         uint32_t{bytes.at(offset + 3)} << 24;
}

// The result is 32 bytes long: 16 before the version, 12 of version, then 4 for flags and stream
// count.
std::vector<uint8_t> MinimalMetadataRoot() {
  std::vector<uint8_t> bytes;
  Writer out(bytes);
  out.UInt32(0x424A5342);  // "BSJB"
  out.UInt16(1);           // MajorVersion
  out.UInt16(1);           // MinorVersion
  out.UInt32(0);           // Reserved
  const std::string version = "v4.0.30319";
  out.UInt32(12);  // Length, the version padded to 4 bytes
  out.Bytes(std::vector<uint8_t>(version.begin(), version.end()));
  // Ten characters and these two zeros make up the 12 declared as Length; the zeros also terminate
  // the string.
  out.PadTo(bytes.size() + 2);
  out.UInt16(0);  // Flags
  out.UInt16(0);  // Streams
  return bytes;
}

ImageBuilder::ImageBuilder() : metadata_(MinimalMetadataRoot()) {}

ImageBuilder& ImageBuilder::Pe32Plus() {
  pe32_plus_ = true;
  return *this;
}
ImageBuilder& ImageBuilder::Magic(uint16_t magic) {
  magic_ = magic;
  return *this;
}
ImageBuilder& ImageBuilder::LfaNew(int32_t offset) {
  // The e_lfanew field ends at byte 64, so a smaller offset would ask the writer to go backwards
  // in Build. Negative offsets are refused by the same test.
  if (offset < static_cast<int32_t>(layout::kDosHeaderSize))
    throw std::invalid_argument("e_lfanew inside the DOS header");
  lfanew_ = offset;
  return *this;
}
ImageBuilder& ImageBuilder::NumberOfSections(uint16_t count) {
  number_of_sections_ = count;
  return *this;
}
// Changes the field alone. The section table still follows the full 224 or 240 bytes of the
// optional header.
ImageBuilder& ImageBuilder::SizeOfOptionalHeader(uint16_t size) {
  size_of_optional_header_ = size;
  return *this;
}
// Sixteen directories are written whatever count is given here.
ImageBuilder& ImageBuilder::NumberOfRvaAndSizes(int32_t count) {
  number_of_rva_and_sizes_ = count;
  return *this;
}
// Replaces the whole description. Its contents are placed behind the CLI header and metadata, not
// instead of them.
ImageBuilder& ImageBuilder::CliSection(SectionDescription section) {
  cli_section_ = std::move(section);
  return *this;
}
ImageBuilder& ImageBuilder::AddSection(SectionDescription section) {
  after_.push_back(std::move(section));
  return *this;
}
// Several calls keep their order, and each moves the CLI section one place further down the table.
ImageBuilder& ImageBuilder::AddSectionBefore(SectionDescription section) {
  before_.push_back(std::move(section));
  return *this;
}
ImageBuilder& ImageBuilder::Native() {
  native_ = true;
  return *this;
}
// Takes precedence over CorHeaderSize and Native for the directory entry, whichever was called
// first.
ImageBuilder& ImageBuilder::CliDirectory(ImageDirectory directory) {
  cli_directory_ = directory;
  return *this;
}
// Sets the Size in the data directory; the cb field inside the CLI header itself stays 72.
ImageBuilder& ImageBuilder::CorHeaderSize(int32_t size) {
  cor_header_size_ = size;
  return *this;
}
ImageBuilder& ImageBuilder::MetadataDirectory(ImageDirectory directory) {
  metadata_directory_ = directory;
  return *this;
}
ImageBuilder& ImageBuilder::MetadataSize(int32_t size) {
  metadata_size_ = size;
  return *this;
}
ImageBuilder& ImageBuilder::Metadata(std::vector<uint8_t> metadata) {
  metadata_ = std::move(metadata);
  return *this;
}

// Works on local copies and leaves the builder unchanged, so one builder can build several images,
// with further overrides in between.
TestImage ImageBuilder::Build() const {
  using namespace layout;
  TestImage image;

  // Table order: sections before the CLI section, the CLI section, the rest.
  std::vector<SectionDescription> requested_sections = before_;
  const size_t cli_index = requested_sections.size();
  requested_sections.push_back(cli_section_);
  requested_sections.insert(requested_sections.end(), after_.begin(), after_.end());

  // The CLI section's contents: the CLI header, the metadata right behind it
  // (72 is a multiple of 4, as II.24.2.1 wants for the root), then any
  // contents the test gave.
  std::vector<uint8_t> cli_contents;
  const int32_t metadata_in_section = static_cast<int32_t>(kCorHeaderSize);
  if (!native_) {
    // Reserves 72 zero bytes. The real header is patched over them at the end, once the section's
    // virtual address is known.
    cli_contents.resize(kCorHeaderSize);
    cli_contents.insert(cli_contents.end(), metadata_.begin(), metadata_.end());
  }
  cli_contents.insert(cli_contents.end(), cli_section_.contents.begin(), cli_section_.contents.end());
  // Reached for a native image without contents of its own: filler gives the section a non-zero
  // size and raw data in the file.
  if (cli_contents.empty()) cli_contents.resize(16, 0xCC);
  requested_sections[cli_index].contents = cli_contents;

  const size_t optional_header_size = pe32_plus_ ? kPE32PlusOptionalHeaderSize : kPE32OptionalHeaderSize;
  image.pe_signature_offset = static_cast<size_t>(lfanew_);
  image.coff_header_offset = image.pe_signature_offset + 4;
  image.optional_header_offset = image.coff_header_offset + kCoffHeaderSize;
  // Counted back from the end of the optional header, where the 128 bytes of directories sit:
  // offset 96 for PE32 and 112 for PE32+.
  image.data_directories_offset = image.optional_header_offset + optional_header_size - 16 * kDirectorySize;
  image.cli_directory_offset = image.data_directories_offset + kCliHeaderDirectoryIndex * kDirectorySize;
  image.section_table_offset = image.optional_header_offset + optional_header_size;
  image.cli_section_index = cli_index;
  const size_t headers_end = image.section_table_offset + requested_sections.size() * kSectionHeaderSize;
  // With the defaults the headers end at 128 + 4 + 20 + 224 + 40 = 416, which rounds up to 512, so
  // the first contents start at 0x200.
  const int32_t size_of_headers = AlignUp(static_cast<int32_t>(headers_end), kFileAlignment);

  // Decide every section's values: raw data one after the other at the file
  // alignment, virtual ranges at the section alignment from 0x2000.
  std::vector<PlacedSection> sections;
  int32_t next_raw = size_of_headers;
  int64_t next_rva = 0x2000;
  for (const SectionDescription& requested : requested_sections) {
    PlacedSection placed;
    placed.name = requested.name;
    placed.contents = requested.contents;
    const auto contents_size = static_cast<int32_t>(requested.contents.size());
    placed.virtual_address = requested.virtual_address.value_or(static_cast<int32_t>(next_rva));
    placed.virtual_size = requested.virtual_size.value_or(contents_size);
    placed.size_of_raw_data = requested.size_of_raw_data.value_or(AlignUp(contents_size, kFileAlignment));
    placed.pointer_to_raw_data = requested.pointer_to_raw_data.value_or(next_raw);
    placed.characteristics = requested.characteristics;
    // Follows the running file position even when the header's raw pointer or size is overridden,
    // so a false header value never makes contents overlap.
    placed.contents_offset = next_raw;
    next_raw += AlignUp(contents_size, kFileAlignment);
    // Continues from the placed values, so an overridden address or size also shifts the sections
    // after it. The minimum of 1 makes an empty section take up a page: at 0x2000 the next one
    // starts at 0x3000.
    next_rva = AlignUp64(int64_t{placed.virtual_address} + std::max(placed.virtual_size, 1), kSectionAlignment);
    sections.push_back(std::move(placed));
  }
  const PlacedSection& cli = sections[cli_index];
  // The file offset follows the real bytes, while the RVAs below follow the address in the section
  // header.
  image.cor_header_offset = static_cast<size_t>(cli.contents_offset);
  image.metadata_offset = image.cor_header_offset + static_cast<size_t>(metadata_in_section);
  image.cor_header_rva = cli.virtual_address;
  image.metadata_rva = cli.virtual_address + metadata_in_section;
  // After the loop next_rva is the aligned end of the last section in the table. Going through
  // uint32_t keeps the low 32 bits when that end reaches 0x80000000 or more.
  const auto size_of_image = static_cast<int32_t>(static_cast<uint32_t>(next_rva));

  Writer out(image.bytes);
  // DOS header: only e_magic and e_lfanew matter to a PE loader.
  out.UInt16(0x5A4D);
  out.PadTo(kLfaNewOffset);
  out.Int32(lfanew_);
  out.PadTo(image.pe_signature_offset);
  out.UInt32(0x00004550);  // "PE\0\0"

  // COFF file header.
  out.UInt16(pe32_plus_ ? 0x8664 : 0x014C);  // Machine
  out.UInt16(number_of_sections_.value_or(static_cast<uint16_t>(requested_sections.size())));
  out.UInt32(0);  // TimeDateStamp
  out.UInt32(0);  // PointerToSymbolTable
  out.UInt32(0);  // NumberOfSymbols
  out.UInt16(size_of_optional_header_.value_or(static_cast<uint16_t>(optional_header_size)));
  out.UInt16(pe32_plus_ ? 0x2022 : 0x2102);  // Characteristics: executable DLL (32-bit machine for PE32)

  // Optional header, standard and Windows-specific fields.
  out.UInt16(magic_.value_or(pe32_plus_ ? 0x20B : 0x10B));
  out.UInt8(8);                     // MajorLinkerVersion
  out.UInt8(0);                     // MinorLinkerVersion
  out.Int32(cli.size_of_raw_data);  // SizeOfCode
  out.UInt32(0);                    // SizeOfInitializedData
  out.UInt32(0);                    // SizeOfUninitializedData
  out.UInt32(0);                    // AddressOfEntryPoint
  out.Int32(cli.virtual_address);   // BaseOfCode
  // Both branches write 8 bytes: PE32+ has no BaseOfData and uses the room for a wider ImageBase.
  if (pe32_plus_) {
    out.UInt64(0x180000000);  // ImageBase
  } else {
    out.UInt32(0);           // BaseOfData
    out.UInt32(0x10000000);  // ImageBase
  }
  out.Int32(kSectionAlignment);
  out.Int32(kFileAlignment);
  out.UInt16(4);  // MajorOperatingSystemVersion
  out.UInt16(0);
  out.UInt16(0);  // MajorImageVersion
  out.UInt16(0);
  out.UInt16(4);  // MajorSubsystemVersion
  out.UInt16(0);
  out.UInt32(0);  // Win32VersionValue
  out.Int32(size_of_image);
  out.Int32(size_of_headers);
  out.UInt32(0);       // CheckSum
  out.UInt16(3);       // Subsystem: Windows console
  out.UInt16(0x8540);  // DllCharacteristics: dynamic base, NX compatible, no SEH, terminal-server aware
  // These four sizes double in width, 32 bytes against 16, which is the whole difference between
  // the 240-byte and 224-byte headers.
  if (pe32_plus_) {
    out.UInt64(0x400000);  // SizeOfStackReserve
    out.UInt64(0x4000);
    out.UInt64(0x100000);  // SizeOfHeapReserve
    out.UInt64(0x2000);
  } else {
    out.UInt32(0x100000);
    out.UInt32(0x1000);
    out.UInt32(0x100000);
    out.UInt32(0x1000);
  }
  out.UInt32(0);  // LoaderFlags
  out.Int32(number_of_rva_and_sizes_);
  // Ties the fields written above to the offsets computed earlier; a field added, dropped or given
  // the wrong width shows up here.
  assert(out.Position() == image.data_directories_offset);

  // Data directories: only the CLI header entry is filled in.
  ImageDirectory cli_directory{native_ ? 0 : image.cor_header_rva, native_ ? 0 : static_cast<int32_t>(kCorHeaderSize)};
  // The size override goes first so that a full directory override replaces it. Both apply to a
  // native image too.
  if (cor_header_size_) cli_directory.size = *cor_header_size_;
  if (cli_directory_) cli_directory = *cli_directory_;
  for (size_t i = 0; i < 16; ++i) out.Directory(i == kCliHeaderDirectoryIndex ? cli_directory : ImageDirectory{});

  // Section table.
  for (const PlacedSection& section : sections) {
    std::vector<uint8_t> name(section.name.begin(), section.name.end());
    // Cuts a longer name and pads a shorter one; a name of exactly 8 bytes has no terminator.
    name.resize(8, 0);
    out.Bytes(name);
    out.Int32(section.virtual_size);
    out.Int32(section.virtual_address);
    out.Int32(section.size_of_raw_data);
    out.Int32(section.pointer_to_raw_data);
    out.UInt32(0);  // PointerToRelocations
    out.UInt32(0);  // PointerToLinenumbers
    out.UInt16(0);  // NumberOfRelocations
    out.UInt16(0);  // NumberOfLinenumbers
    out.UInt32(section.characteristics);
  }

  // Section contents, each padded to the file alignment.
  for (const PlacedSection& section : sections) {
    // For the first section this fills the gap between the section table and the aligned end of
    // the headers.
    out.PadTo(static_cast<size_t>(section.contents_offset));
    out.Bytes(section.contents);
    // The last section is padded as well, so the file length is a multiple of 0x200; the default
    // image has 1024 bytes.
    out.PadTo(static_cast<size_t>(section.contents_offset +
                                  AlignUp(static_cast<int32_t>(section.contents.size()), kFileAlignment)));
  }

  // The CLI header (II.25.3.3), written into its place in the section.
  if (!native_) {
    ImageDirectory metadata_directory{image.metadata_rva, static_cast<int32_t>(metadata_.size())};
    if (metadata_size_) metadata_directory.size = *metadata_size_;
    if (metadata_directory_) metadata_directory = *metadata_directory_;
    std::vector<uint8_t> header;
    Writer cor(header);
    cor.UInt32(static_cast<uint32_t>(kCorHeaderSize));  // cb
    cor.UInt16(2);                                      // MajorRuntimeVersion
    cor.UInt16(5);                                      // MinorRuntimeVersion
    cor.Directory(metadata_directory);
    cor.UInt32(1);                                  // Flags: COMIMAGE_FLAGS_ILONLY
    cor.UInt32(0);                                  // EntryPointToken
    // Six empty directories add 48 bytes to the 24 before them and complete the 72 announced in
    // cb.
    for (int i = 0; i < 6; ++i) cor.Directory({});  // Resources ... ManagedNativeHeader
    image.PatchBytes(image.cor_header_offset, header);
  }
  return image;
}

}  // namespace tarvel::testing

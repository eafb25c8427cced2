#pragma once

// Lays out small PE images for tests, from the PE/COFF layout and ECMA-335
// II.25: DOS header, PE signature, COFF header, PE32 or PE32+ optional header
// with sixteen data directories, section table, and a section holding the CLI
// header followed by the metadata. Defaults give a well-formed minimal
// assembly image; a test overrides the fields it cares about, and the built
// image records where each structure landed so one field can be corrupted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvel::testing {

// Offsets of fields inside the structures, for patching.
namespace layout {
inline constexpr size_t kDosHeaderSize = 64;
inline constexpr size_t kLfaNewOffset = 0x3C;
inline constexpr size_t kCoffHeaderSize = 20;
inline constexpr size_t kCoffNumberOfSections = 2;
inline constexpr size_t kCoffSizeOfOptionalHeader = 16;
inline constexpr size_t kPE32OptionalHeaderSize = 224;
inline constexpr size_t kPE32PlusOptionalHeaderSize = 240;
inline constexpr size_t kDirectorySize = 8;
inline constexpr size_t kCliHeaderDirectoryIndex = 14;
inline constexpr size_t kSectionHeaderSize = 40;
inline constexpr size_t kSectionVirtualSize = 8;
inline constexpr size_t kSectionVirtualAddress = 12;
inline constexpr size_t kSectionSizeOfRawData = 16;
inline constexpr size_t kSectionPointerToRawData = 20;
inline constexpr size_t kCorHeaderSize = 72;
inline constexpr size_t kCorMetadataDirectory = 8;
inline constexpr int32_t kFileAlignment = 0x200;
inline constexpr int32_t kSectionAlignment = 0x1000;
}  // namespace layout

struct ImageDirectory {
  int32_t rva = 0;
  int32_t size = 0;
};

// One section. Unset values are laid out by the builder.
struct SectionDescription {
  std::string name = ".text";  // up to 8 bytes, zero-padded
  std::optional<int32_t> virtual_address;
  std::optional<int32_t> virtual_size;         // default: size of the contents
  std::optional<int32_t> size_of_raw_data;     // default: contents rounded up to the file alignment
  std::optional<int32_t> pointer_to_raw_data;  // default: where the builder puts the contents
  uint32_t characteristics = 0x60000020;       // code, execute, read
  std::vector<uint8_t> contents;               // for the CLI section: what follows the metadata

  SectionDescription& Name(std::string value) {
    name = std::move(value);
    return *this;
  }
  SectionDescription& VirtualAddress(int32_t value) {
    virtual_address = value;
    return *this;
  }
  SectionDescription& VirtualSize(int32_t value) {
    virtual_size = value;
    return *this;
  }
  SectionDescription& SizeOfRawData(int32_t value) {
    size_of_raw_data = value;
    return *this;
  }
  SectionDescription& PointerToRawData(int32_t value) {
    pointer_to_raw_data = value;
    return *this;
  }
  SectionDescription& Contents(std::vector<uint8_t> value) {
    contents = std::move(value);
    return *this;
  }
};

// The bytes of a built image and where its structures landed (file offsets).
struct TestImage {
  std::vector<uint8_t> bytes;
  size_t pe_signature_offset = 0;
  size_t coff_header_offset = 0;
  size_t optional_header_offset = 0;
  size_t data_directories_offset = 0;
  size_t cli_directory_offset = 0;  // data directory 14
  size_t section_table_offset = 0;
  size_t cli_section_index = 0;
  size_t cor_header_offset = 0;  // meaningful unless Native()
  size_t metadata_offset = 0;
  int32_t cor_header_rva = 0;
  int32_t metadata_rva = 0;

  size_t SectionHeaderOffset(size_t index) const { return section_table_offset + index * layout::kSectionHeaderSize; }
  size_t Size() const { return bytes.size(); }

  void PatchUInt16(size_t offset, uint16_t value);
  void PatchUInt32(size_t offset, uint32_t value);
  void PatchBytes(size_t offset, std::span<const uint8_t> values);
  // Keeps the first `size` bytes.
  void Truncate(size_t size);
  uint32_t ReadUInt32(size_t offset) const;
};

// A minimal ECMA-335 II.24.2.1 metadata root: "BSJB", version 1.1,
// "v4.0.30319", no streams.
std::vector<uint8_t> MinimalMetadataRoot();

class ImageBuilder {
 public:
  ImageBuilder();

  // PE32+ (Magic 0x20B, x64 machine) instead of PE32.
  ImageBuilder& Pe32Plus();
  // The Magic field's value only; the layout follows PE32 or PE32+.
  ImageBuilder& Magic(uint16_t magic);
  // Where the PE signature is placed (at least 64).
  ImageBuilder& LfaNew(int32_t offset);
  // The NumberOfSections field's value only.
  ImageBuilder& NumberOfSections(uint16_t count);
  ImageBuilder& SizeOfOptionalHeader(uint16_t size);
  ImageBuilder& NumberOfRvaAndSizes(int32_t count);
  // The section that holds the CLI header and the metadata.
  ImageBuilder& CliSection(SectionDescription section);
  // Another section, after (or before) the CLI section in the table.
  ImageBuilder& AddSection(SectionDescription section);
  ImageBuilder& AddSectionBefore(SectionDescription section);
  // A native image: CLI header entry RVA 0, Size 0, and no CLI header.
  ImageBuilder& Native();
  // Overrides of the CLI header entry (directory 14), or of its Size only.
  ImageBuilder& CliDirectory(ImageDirectory directory);
  ImageBuilder& CorHeaderSize(int32_t size);
  // Override of the CLI header's metadata entry, or of its Size only.
  ImageBuilder& MetadataDirectory(ImageDirectory directory);
  ImageBuilder& MetadataSize(int32_t size);
  // The metadata bytes (any bytes; default MinimalMetadataRoot()).
  ImageBuilder& Metadata(std::vector<uint8_t> metadata);

  TestImage Build() const;

 private:
  bool pe32_plus_ = false;
  std::optional<uint16_t> magic_;
  int32_t lfanew_ = 0x80;
  std::optional<uint16_t> number_of_sections_;
  std::optional<uint16_t> size_of_optional_header_;
  int32_t number_of_rva_and_sizes_ = 16;
  std::vector<SectionDescription> before_;
  SectionDescription cli_section_;
  std::vector<SectionDescription> after_;
  bool native_ = false;
  std::optional<ImageDirectory> cli_directory_;
  std::optional<int32_t> cor_header_size_;
  std::optional<ImageDirectory> metadata_directory_;
  std::optional<int32_t> metadata_size_;
  std::vector<uint8_t> metadata_;
};

}  // namespace tarvel::testing

#pragma once

// The PE/COFF headers of an image and the CLI header (ECMA-335 II.25), read
// and checked once, and where they place the metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/pe/Stream.h"

namespace tarvel {

class PEBinaryReader;

// A data directory of the optional header, or a directory of the CLI header.
struct DirectoryEntry {
  // Where the directory starts, as an RVA.
  int32_t RelativeVirtualAddress = 0;
  // Its size in bytes.
  int32_t Size = 0;

  // Compares both fields.
  bool operator==(const DirectoryEntry&) const = default;
};

// The COFF file header; no field is validated when read.
struct CoffHeader {
  uint16_t Machine = 0;              // target machine (0x14C i386, 0x8664 AMD64, ...)
  int16_t NumberOfSections = 0;      // entries of the section table
  int32_t TimeDateStamp = 0;         // seconds since 1970, as the linker wrote it
  int32_t PointerToSymbolTable = 0;  // file offset of the COFF symbol table, or 0
  int32_t NumberOfSymbols = 0;       // entries of the symbol table
  int16_t SizeOfOptionalHeader = 0;  // bytes of the optional header
  uint16_t Characteristics = 0;      // IMAGE_FILE_* flags (0x2000: DLL)

  // Compares every field.
  bool operator==(const CoffHeader&) const = default;
};

// The optional header's Magic of a PE32 image.
inline constexpr uint16_t kPE32Magic = 0x10B;
// The optional header's Magic of a PE32+ image.
inline constexpr uint16_t kPE32PlusMagic = 0x20B;

// The optional header with its sixteen data directories. PE32 fields that
// are 32-bit in the file are held widened.
struct PEHeader {
  uint16_t Magic = 0;                               // kPE32Magic or kPE32PlusMagic
  uint8_t MajorLinkerVersion = 0;                   // linker version, major
  uint8_t MinorLinkerVersion = 0;                   // linker version, minor
  int32_t SizeOfCode = 0;                           // bytes of code sections
  int32_t SizeOfInitializedData = 0;                // bytes of initialised data sections
  int32_t SizeOfUninitializedData = 0;              // bytes of uninitialised data sections
  int32_t AddressOfEntryPoint = 0;                  // RVA of the entry point, or 0
  int32_t BaseOfCode = 0;                           // RVA of the code
  int32_t BaseOfData = 0;                           // PE32 only; 0 for PE32+
  uint64_t ImageBase = 0;                           // preferred load address
  int32_t SectionAlignment = 0;                     // alignment of sections in memory
  int32_t FileAlignment = 0;                        // alignment of sections in the file
  uint16_t MajorOperatingSystemVersion = 0;         // required OS version, major
  uint16_t MinorOperatingSystemVersion = 0;         // required OS version, minor
  uint16_t MajorImageVersion = 0;                   // image version, major
  uint16_t MinorImageVersion = 0;                   // image version, minor
  uint16_t MajorSubsystemVersion = 0;               // subsystem version, major
  uint16_t MinorSubsystemVersion = 0;               // subsystem version, minor
  int32_t SizeOfImage = 0;                          // bytes of the loaded image
  int32_t SizeOfHeaders = 0;                        // bytes of all headers, rounded to FileAlignment
  uint32_t CheckSum = 0;                            // image checksum, 0 when unused
  uint16_t Subsystem = 0;                           // IMAGE_SUBSYSTEM_* (2 GUI, 3 console, ...)
  uint16_t DllCharacteristics = 0;                  // IMAGE_DLLCHARACTERISTICS_* flags
  uint64_t SizeOfStackReserve = 0;                  // stack bytes reserved
  uint64_t SizeOfStackCommit = 0;                   // stack bytes committed
  uint64_t SizeOfHeapReserve = 0;                   // heap bytes reserved
  uint64_t SizeOfHeapCommit = 0;                    // heap bytes committed
  int32_t NumberOfRvaAndSizes = 0;                  // data directories present
  DirectoryEntry ExportTableDirectory;              // directory 0: export table
  DirectoryEntry ImportTableDirectory;              // directory 1: import table
  DirectoryEntry ResourceTableDirectory;            // directory 2: resource table
  DirectoryEntry ExceptionTableDirectory;           // directory 3: exception table
  DirectoryEntry CertificateTableDirectory;         // directory 4: certificate table (a file offset)
  DirectoryEntry BaseRelocationTableDirectory;      // directory 5: base relocations
  DirectoryEntry DebugTableDirectory;               // directory 6: debug data
  DirectoryEntry ArchitectureTableDirectory;        // directory 7: reserved
  DirectoryEntry GlobalPointerTableDirectory;       // directory 8: global pointer
  DirectoryEntry ThreadLocalStorageTableDirectory;  // directory 9: thread-local storage
  DirectoryEntry LoadConfigTableDirectory;          // directory 10: load configuration
  DirectoryEntry BoundImportTableDirectory;         // directory 11: bound imports
  DirectoryEntry ImportAddressTableDirectory;       // directory 12: import address table
  DirectoryEntry DelayImportTableDirectory;         // directory 13: delay-load imports
  DirectoryEntry CorHeaderTableDirectory;           // directory 14: the CLI header

  // Compares every field.
  bool operator==(const PEHeader&) const = default;
};

// The CLI header, ECMA-335 II.25.3.3 (its cb field is read and dropped).
struct CorHeader {
  static constexpr int32_t kSize = 72;                  // bytes of the CLI header
  uint16_t MajorRuntimeVersion = 0;                     // runtime version, major
  uint16_t MinorRuntimeVersion = 0;                     // runtime version, minor
  DirectoryEntry MetadataDirectory;                     // the metadata
  int32_t Flags = 0;                                    // COMIMAGE_FLAGS_* (see tarvel::clr_flags)
  int32_t EntryPointTokenOrRelativeVirtualAddress = 0;  // entry point: a MethodDef token, or an RVA
  DirectoryEntry ResourcesDirectory;                    // managed resources
  DirectoryEntry StrongNameSignatureDirectory;          // the strong-name signature
  DirectoryEntry CodeManagerTableDirectory;             // reserved
  DirectoryEntry VtableFixupsDirectory;                 // v-table fix-ups
  DirectoryEntry ExportAddressTableJumpsDirectory;      // reserved
  DirectoryEntry ManagedNativeHeaderDirectory;          // precompiled-image header, or empty

  // Compares every field.
  bool operator==(const CorHeader&) const = default;
};

// One entry of the section table.
struct SectionHeader {
  std::u16string Name;               // the name, up to 8 bytes
  int32_t VirtualSize = 0;           // bytes in memory
  int32_t VirtualAddress = 0;        // RVA of the first byte
  int32_t SizeOfRawData = 0;         // bytes in the file
  int32_t PointerToRawData = 0;      // file offset of the first byte
  int32_t PointerToRelocations = 0;  // file offset of COFF relocations, or 0
  int32_t PointerToLineNumbers = 0;  // file offset of COFF line numbers, or 0
  uint16_t NumberOfRelocations = 0;  // COFF relocations
  uint16_t NumberOfLineNumbers = 0;  // COFF line numbers
  int32_t Characteristics = 0;       // IMAGE_SCN_* flags

  // Compares every field.
  bool operator==(const SectionHeader&) const = default;
};

// The headers of an image: COFF, optional (PE32 or PE32+), CLI, and the
// section table, read and tested when it is made.
class PEHeaders {
 public:
  // Reads the headers from the stream's current position; `size` 0 means to
  // the end of the stream. ArgumentNullException / ArgumentException for
  // "peStream"; BadImageFormatException with the fixed messages of the
  // header checks; stream failures unchanged.
  explicit PEHeaders(Stream* stream, int32_t size = 0, bool is_loaded_image = false);

  // The COFF header.
  const tarvel::CoffHeader& CoffHeader() const noexcept { return coff_header_; }
  // Absent for an object file.
  const std::optional<tarvel::PEHeader>& PEHeader() const noexcept { return pe_header_; }
  // Absent when the image has no CLI header.
  const std::optional<tarvel::CorHeader>& CorHeader() const noexcept { return cor_header_; }
  // The section table, in file order.
  const std::vector<SectionHeader>& SectionHeaders() const noexcept { return section_headers_; }

  // Where the COFF header starts in the image.
  int32_t CoffHeaderStartOffset() const noexcept { return coff_header_start_offset_; }
  // Where the optional header starts; -1 without one.
  int32_t PEHeaderStartOffset() const noexcept { return pe_header_start_offset_; }
  // Where the CLI header starts; -1 without one.
  int32_t CorHeaderStartOffset() const noexcept { return cor_header_start_offset_; }
  // Where the metadata starts; -1 without any.
  int32_t MetadataStartOffset() const noexcept { return metadata_start_offset_; }
  // The metadata's size in bytes; 0 without any.
  int32_t MetadataSize() const noexcept { return metadata_size_; }
  // Whether the image is a COFF object file, without a PE header.
  bool IsCoffOnly() const noexcept { return is_coff_only_; }

  // Index of the first section, in table order, whose virtual range holds
  // the RVA (32-bit wrapping end), or -1.
  int32_t GetContainingSectionIndex(int32_t relative_virtual_address) const noexcept;

  // The directory's offset in the image, or false (offset -1) when no
  // section holds it. Unless `can_cross_section_boundary`, raises "Section
  // too small." when the directory runs past its section's VirtualSize.
  bool TryGetDirectoryOffset(const DirectoryEntry& directory, int32_t& offset,
                             bool can_cross_section_boundary = true) const;

 private:
  void SkipDosHeader(PEBinaryReader& reader);
  // Out of line, so that the constructor stays small: most malformed files
  // fail in the DOS header or at the PE signature, and their throw reads
  // each frame's unwind tables up to the failing call, which grow with the
  // frame's code.
  [[gnu::noinline]] void ReadHeadersBehindDosHeader(PEBinaryReader& reader, int32_t image_size);
  void ReadSectionHeaders(PEBinaryReader& reader, int32_t image_size);
  bool TryCalculateCorHeaderOffset(int32_t& start_offset) const;
  void CalculateMetadataLocation(int32_t image_size);

  tarvel::CoffHeader coff_header_;
  std::optional<tarvel::PEHeader> pe_header_;
  std::optional<tarvel::CorHeader> cor_header_;
  std::vector<SectionHeader> section_headers_;
  int32_t coff_header_start_offset_ = -1;
  int32_t pe_header_start_offset_ = -1;
  int32_t cor_header_start_offset_ = -1;
  int32_t metadata_start_offset_ = -1;
  int32_t metadata_size_ = 0;
  bool is_loaded_image_ = false;
  bool is_coff_only_ = false;
};

}  // namespace tarvel

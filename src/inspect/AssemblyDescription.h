#pragma once

// Structured answers about one image, as plain values: what kind of file it
// is, its PE and CLI headers, and for an assembly its identity, its target
// framework and the assemblies it references. Read by the one inspection
// (Inspection.h), under its failure policy, once its own reads for the
// report text are done; the tool's inspection reads none of this.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inspect/TargetFramework.h"
#include "platform/Folder.h"
#include "platform/NativeString.h"

namespace tarvel {

/// Four 16-bit parts of an assembly version: Major.Minor.Build.Revision.
struct AssemblyVersion {
  uint16_t major = 0;     ///< The first part.
  uint16_t minor = 0;     ///< The second part.
  uint16_t build = 0;     ///< The third part.
  uint16_t revision = 0;  ///< The fourth part.
  /// Compares all four parts.
  friend bool operator==(const AssemblyVersion&, const AssemblyVersion&) = default;
};

/// One row of the AssemblyRef table (ECMA-335 II.22.5).
struct AssemblyReferenceDescription {
  std::string name;                          ///< Name, UTF-8.
  AssemblyVersion version;                   ///< The four version parts.
  std::string culture;                       ///< Culture, UTF-8; empty for the neutral culture.
  uint32_t flags = 0;                        ///< AssemblyFlags; bit 0 set: public_key_or_token is a full key.
  std::vector<uint8_t> public_key_or_token;  ///< The PublicKeyOrToken blob as stored; may be empty.
};

/// The CLI header's Flags bits (ECMA-335 II.25.3.3.1).
namespace clr_flags {
inline constexpr uint32_t kIlOnly = 0x00000001;            ///< COMIMAGE_FLAGS_ILONLY.
inline constexpr uint32_t k32BitRequired = 0x00000002;     ///< COMIMAGE_FLAGS_32BITREQUIRED.
inline constexpr uint32_t kStrongNameSigned = 0x00000008;  ///< COMIMAGE_FLAGS_STRONGNAMESIGNED.
inline constexpr uint32_t kNativeEntryPoint = 0x00000010;  ///< COMIMAGE_FLAGS_NATIVE_ENTRYPOINT.
inline constexpr uint32_t k32BitPreferred = 0x00020000;    ///< COMIMAGE_FLAGS_32BITPREFERRED.
}  // namespace clr_flags

/// Bits of AssemblyDescription::unread: the fields read beyond the tool's
/// line whose bytes are malformed (a name past the string heap, a blob past
/// the blob heap, a row past its table).
namespace described_fields {
inline constexpr uint32_t kModuleName = 0x01;  ///< module_name.
inline constexpr uint32_t kName = 0x02;        ///< name.
inline constexpr uint32_t kCulture = 0x04;     ///< culture.
inline constexpr uint32_t kPublicKey = 0x08;   ///< public_key and public_key_token.
inline constexpr uint32_t kReferences = 0x10;  ///< references, all rows.
}  // namespace described_fields

/// What DescribeImage and DescribeFile find in one image.
struct AssemblyDescription {
  /// The kind of file.
  enum class Kind {
    kAssembly,     ///< Metadata with an Assembly row.
    kModule,       ///< Metadata without an Assembly row.
    kNativeImage,  ///< A PE image without CLI metadata.
    kNotAnImage,   ///< Does not begin with "MZ".
    kMalformed,    ///< A malformed image; `message` says why.
  };
  Kind kind = Kind::kNotAnImage;  ///< The kind; the fields below are filled as it allows.
  std::string message;            ///< For kMalformed: the message the tool shows after "path: ".

  // --- PE headers: set for every kind but kNotAnImage and kMalformed.
  bool pe32_plus = false;  ///< PE32+ (optional header magic 0x20B) rather than PE32.
  uint16_t machine = 0;    ///< COFF Machine (0x14C i386, 0x8664 AMD64, 0xAA64 ARM64, ...).
  uint16_t subsystem = 0;  ///< Optional header Subsystem (2 GUI, 3 console, ...); 0 without one.
  bool dll = false;        ///< COFF Characteristics has IMAGE_FILE_DLL (0x2000).

  // --- CLI header and metadata root: set for kAssembly and kModule.
  uint16_t runtime_major = 0;    ///< MajorRuntimeVersion of the CLI header.
  uint16_t runtime_minor = 0;    ///< MinorRuntimeVersion of the CLI header.
  uint32_t clr_flags = 0;        ///< The CLI header's Flags; see tarvel::clr_flags.
  std::string metadata_version;  ///< The metadata root's version text, UTF-8 (e.g. "v4.0.30319").
  std::string module_name;       ///< The Module row's Name, UTF-8.

  // --- The assembly: set for kAssembly.
  std::string name;                 ///< Assembly Name, UTF-8.
  AssemblyVersion version;          ///< Assembly version.
  std::string culture;              ///< Culture, UTF-8; empty for the neutral culture.
  uint32_t flags = 0;               ///< AssemblyFlags (0x1 PublicKey, 0x100 Retargetable, ...).
  std::vector<uint8_t> public_key;  ///< The PublicKey blob; empty when the assembly has none.
  /// The last 8 bytes of the key's SHA-1, reversed; absent without a key.
  std::optional<std::array<uint8_t, 8>> public_key_token;
  /// The TargetFrameworkAttribute's string argument as stored (UTF-8 bytes);
  /// absent without the attribute or when its value holds no string.
  std::optional<std::string> target_framework_attribute;
  /// The framework name the tool prints (".NET Core 8.0", "Unknown", ...).
  std::string framework;
  /// The AssemblyRef rows, in table order.
  std::vector<AssemblyReferenceDescription> references;

  /// The fields (tarvel::described_fields) that could not be read; each is
  /// left empty. The kind, framework and version are those of the tool's
  /// line all the same.
  uint32_t unread = 0;

  /// Whether the CLI header has `flag` (one of tarvel::clr_flags).
  bool HasClrFlag(uint32_t flag) const noexcept { return (clr_flags & flag) != 0; }
  /// Whether `field` (one of tarvel::described_fields) could not be read.
  bool IsUnread(uint32_t field) const noexcept { return (unread & field) != 0; }
};

/// The public-key token of `public_key`: the last 8 bytes of its SHA-1, in
/// reverse order.
std::array<uint8_t, 8> PublicKeyToken(std::span<const uint8_t> public_key);

/// Describes an image held in memory; the bytes must stay unchanged until it
/// returns. A failure that FileFaults names, raised by the inspection's
/// reads, gives Kind::kMalformed with the message the tool writes for it;
/// raised by a further read of the description, it marks that field in
/// `unread` and the kind stays that of the tool's answer. Any other failure
/// is raised. Writes nothing.
AssemblyDescription DescribeImage(std::span<const uint8_t> bytes, FrameworkCache& cache);

/// Describes the file at `path`, as DescribeImage does its bytes. Failures
/// to open or read it are raised (FileNotFoundException,
/// UnauthorizedAccessException, IOException, ...); so is IOException
/// "Unexpected stream end." for a file that begins like an image and was
/// changed (cut short or written) while it was read, mapped or copied,
/// whatever the readers made of it, as InspectFile raises it. Writes nothing.
AssemblyDescription DescribeFile(const platform::NativeString& path, FrameworkCache& cache);

/// The same for the entry `name` of an open folder, opened relative to it;
/// `path` is the file's path for failure messages.
AssemblyDescription DescribeFile(const platform::Folder& folder, platform::NativeStringView name,
                                 const platform::NativeString& path, FrameworkCache& cache);

}  // namespace tarvel

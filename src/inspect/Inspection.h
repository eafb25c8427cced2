#pragma once

// Inspection of one file: whether it is a .NET assembly and, when it is, its
// report text (the target framework, ", v" and the assembly version).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/TargetFramework.h"
#include "platform/Folder.h"
#include "platform/NativeString.h"

namespace tarvel {

class MetadataReader;

// The value blob of the first custom attribute, in the reader's order, whose
// constructor is a member of a type reference with the simple name `name`
// (an ASCII text; any namespace), compared exactly. An attribute whose
// constructor's parent is not a type reference is passed over. Raises
// BadImageFormatException for malformed tables or heaps.
std::optional<std::vector<uint8_t>> GetAttributeValue(const MetadataReader& reader, std::string_view name);

// The framework name of the assembly's TargetFrameworkAttribute, "Unknown"
// when it has none or its value names no known framework.
std::u16string GetTargetFramework(const MetadataReader& reader, FrameworkCache& cache);

// The report text (UTF-8) for the file at `path`, or nothing when the file
// is no .NET assembly. A malformed image, and the other failures caused by a
// file's content (a module without an Assembly row, a negative stream count,
// an image too large for the reader), are reported on standard error as the
// path (control characters shown as "?"), ": " and the message, and give
// nothing. Failures to open or read the file are raised
// (FileNotFoundException, UnauthorizedAccessException, IOException, ...);
// so is IOException "Unexpected stream end." for a file cut short while its
// metadata block was read, mapped or copied, whatever the reader made of it.
std::optional<std::string> ReadMetadata(const platform::NativeString& path, FrameworkCache& cache);

// The same for the entry `name` of an open folder, opened relative to it;
// `path` is the file's path as the report shows it.
std::optional<std::string> ReadMetadata(const platform::Folder& folder, platform::NativeStringView name,
                                        const platform::NativeString& path, FrameworkCache& cache);

// The two above with the report text put in `report`, whose storage a
// caller that keeps it from file to file reuses: true for an assembly, with
// its text in `report`; false, with `report` empty, otherwise.
bool ReadMetadata(const platform::NativeString& path, FrameworkCache& cache, std::string& report);
// The same, for the entry `name` of an open folder.
bool ReadMetadata(const platform::Folder& folder, platform::NativeStringView name, const platform::NativeString& path,
                  FrameworkCache& cache, std::string& report);

// What the inspection of one image gives.
struct InspectionOutcome {
  // An assembly, no assembly, or a malformed image.
  enum class Kind { kAssembly, kNotAnAssembly, kMalformed };
  // What the image is.
  Kind kind = Kind::kNotAnAssembly;
  // The report text (UTF-8) of an assembly, or the message ReadMetadata
  // writes after "path: " for a malformed image; empty otherwise.
  std::string text;
};

// The inspection ReadMetadata makes of a file, over an image held in memory:
// the same steps, tests and messages, with nothing written. The bytes must
// stay unchanged until it returns; the metadata is read in place, not
// copied. Raises what ReadMetadata raises for a file of these bytes, failures
// of the file itself aside.
InspectionOutcome InspectImageBytes(std::span<const uint8_t> bytes, FrameworkCache& cache);

}  // namespace tarvel

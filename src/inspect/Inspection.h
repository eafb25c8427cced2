#pragma once

// Inspection of one image: whether it is a .NET assembly and, when it is,
// its report text (the target framework, ", v" and the assembly version).
// Nothing here writes anything or changes the process: the tool writes the
// line for a malformed image itself.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Exceptions.h"
#include "inspect/TargetFramework.h"
#include "platform/File.h"
#include "platform/NativeString.h"

namespace tarvel {

class MetadataReader;
class Stream;

// The value blob of the first custom attribute, in the reader's order, whose
// constructor is a member of a type reference with the simple name `name`
// (an ASCII text; any namespace), compared exactly. An attribute whose
// constructor's parent is not a type reference is passed over. The bytes lie
// in the reader's metadata block (or its heap of projected values) and stay
// valid as long as the reader. Raises BadImageFormatException for malformed
// tables or heaps.
std::optional<std::span<const uint8_t>> GetAttributeValue(const MetadataReader& reader, std::string_view name);

// The framework name (UTF-8) of the assembly's TargetFrameworkAttribute,
// "Unknown" when it has none or its value names no known framework; the
// view stays valid as long as the cache. The inspection takes the same two
// steps itself (GetAttributeValue, then ResolveTargetFrameworkText), so
// that the value it found serves the structured answers too.
std::string_view GetTargetFrameworkText(const MetadataReader& reader, FrameworkCache& cache);

// The same name in UTF-16.
std::u16string GetTargetFramework(const MetadataReader& reader, FrameworkCache& cache);

// What the inspection of one image gives.
struct InspectionOutcome {
  // An assembly, no assembly, or a malformed image.
  enum class Kind { kAssembly, kNotAnAssembly, kMalformed };
  // What the image is.
  Kind kind = Kind::kNotAnAssembly;
  // The report text (UTF-8) of an assembly, or for a malformed image the
  // message the tool writes after "path: "; empty otherwise.
  std::string text;
};

// A failure that a file's own content causes, and so answers for that file
// alone (a malformed image) rather than ending a scan. A failure matches a
// row when its kind is exactly `kind` (a derived kind is another kind) and,
// unless `message` is empty, its message is exactly `message`.
struct FileFault {
  // The failure kind's name, as Exception::KindName gives it.
  std::string_view kind;
  // The exact message; empty for any message.
  std::string_view message;
  // The message of the malformed image; empty for the failure's own.
  std::string_view reported;
};

// Every failure that is the file's fault:
// - BadImageFormatException, any message: a malformed image;
// - ArgumentException for "peStream" "Stream length minus starting
//   position is too large to hold a PEImage.": an image of more than
//   2,147,483,647 bytes, reported with the bare message;
// - OverflowException "Arithmetic operation resulted in an overflow.": a
//   negative count of stream headers;
// - InvalidOperationException "Metadata image doesn't represent an
//   assembly.": a module without an Assembly row (asked before it is
//   raised, so answered without unwinding).
// Every other failure, the same kinds with other messages included, is
// raised to the caller.
std::span<const FileFault> FileFaults();

// The row of FileFaults that the failure matches, or nullptr.
const FileFault* FindFileFault(const Exception& failure);

// The one inspection: the image whose first byte is at the stream's current
// position, to the end of the stream. Sets `text` (whose storage a caller
// that keeps it from image to image reuses) as InspectionOutcome::text says.
// Only an image that begins with "MZ" goes to the readers. A failure that
// FileFaults names gives kMalformed with its message; any other is raised.
// When the calling thread read a mapped view that lost its backing, or
// released one whose file was cut or written meanwhile, whatever the
// readers made of the bytes is dropped: IOException "Unexpected stream
// end." is raised instead.
InspectionOutcome::Kind InspectImage(Stream& stream, FrameworkCache& cache, std::string& text);

// The same over an open file, which it owns and closes.
InspectionOutcome::Kind InspectFile(platform::File file, FrameworkCache& cache, std::string& text);

// The same over the file at `path`, opened for shared reading. Failures to
// open or read the file are raised (FileNotFoundException,
// UnauthorizedAccessException, IOException, ...).
InspectionOutcome InspectFile(const platform::NativeString& path, FrameworkCache& cache);

// The same over an image held in memory. The bytes must stay unchanged
// until it returns; the metadata is read in place, not copied. An image of
// more than 2,147,483,647 bytes that begins with "MZ" is malformed, as its
// file would be.
InspectionOutcome InspectImageBytes(std::span<const uint8_t> bytes, FrameworkCache& cache);

}  // namespace tarvel

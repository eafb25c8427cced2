#pragma once

// The one inspection with a reading of more beside it: what DescribeImage
// and DescribeFile read of an image beyond the tool's line. Internal to the
// inspection layer; not installed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "inspect/Inspection.h"
#include "inspect/TargetFramework.h"

namespace tarvel {

class MetadataReader;
class PEReader;
class Stream;

namespace detail {

// Reads more of an image from the readers the inspection made, once the
// inspection's own reads of it are done, so that an image fails with the
// message the tool gives for it. Whatever it raises goes through the
// inspection's failure policy as the inspection's own failures do: the
// changed-source test first, then FileFaults. Nothing it reads may outlive
// the call: the readers are gone when the inspection returns.
class ImageReading {
 public:
  // A PE image without CLI metadata (the inspection's kNotAnAssembly past
  // "MZ").
  virtual void NativeImage(PEReader& pe_reader) = 0;
  // An image with metadata, read after the attribute walk, the Assembly
  // row's presence and, for an assembly, its version. `framework_value` is
  // the TargetFrameworkAttribute's value the walk found (in the reader's
  // block), `framework` the name the tool prints for an assembly.
  virtual void Metadata(PEReader& pe_reader, const MetadataReader& reader,
                        const std::optional<std::span<const uint8_t>>& framework_value, std::string_view framework) = 0;

 protected:
  ImageReading() = default;
  ImageReading(const ImageReading&) = default;
  ImageReading& operator=(const ImageReading&) = default;
  ~ImageReading() = default;
};

// The first fixed argument of a custom attribute value (ECMA-335 II.23.3)
// when it is a string: the prolog 01 00, a packed length (II.23.2), that
// many bytes, as stored (UTF-8 by the format). None for anything else: cut
// short, another prolog, the 0xFF null-string marker (no valid packed
// length), a length past the end, or a value beyond INT32_MAX bytes.
std::optional<std::span<const uint8_t>> FixedStringArgument(std::span<const uint8_t> value);

// InspectImage with `more` read as well, under the same rules. The tool's
// InspectImage is a separate instance of the same code with nothing more
// read, so its reads and its cost do not change.
InspectionOutcome::Kind InspectImage(Stream& stream, FrameworkCache& cache, std::string& text, ImageReading& more);

}  // namespace detail
}  // namespace tarvel

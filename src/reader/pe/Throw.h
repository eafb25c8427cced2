#pragma once

// The failure routines of the PE layer, which the metadata layer shares;
// the metadata layer's own are in reader/metadata/MetadataThrow.h. Each
// message text of the layer appears once, in Throw.cpp. The texts are
// output, shown to users and compared by tests byte for byte: keep them
// exactly as they are. The location defaults to the caller's. The routines
// are the readers' own workings, in tarvel::detail::Throw; a .cpp file
// that raises names them through `namespace Throw = detail::Throw;`.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Exceptions.h"

namespace tarvel {

// The message of the ArgumentException for an image of more than
// 2,147,483,647 bytes (before the parameter name is added).
inline constexpr std::string_view kImageTooLargeMessage =
    "Stream length minus starting position is too large to hold a PEImage.";

}  // namespace tarvel

namespace tarvel::detail::Throw {

using Where = SourceLocation;

// InvalidCastException "Specified cast is not valid."
[[noreturn]] void InvalidCast(Where where = Where::Current());
// ArgumentException with the message and the parameter name.
[[noreturn]] void InvalidArgument(std::string_view message, ParameterName parameter, Where where = Where::Current());
// ArgumentNullException for the parameter.
[[noreturn]] void ArgumentNull(std::string_view parameter_name, Where where = Where::Current());
// ArgumentOutOfRangeException for the parameter.
[[noreturn]] void ArgumentOutOfRange(std::string_view parameter_name, Where where = Where::Current());
// BadImageFormatException "Read out of bounds."
[[noreturn]] void OutOfBounds(Where where = Where::Current());
// ArgumentException for "peStream": "Stream must support read and seek operations."
[[noreturn]] void StreamMustSupportReadAndSeek(Where where = Where::Current());
// BadImageFormatException "Unknown file format."
[[noreturn]] void UnknownFileFormat(Where where = Where::Current());
// BadImageFormatException "Invalid PE signature."
[[noreturn]] void InvalidPESignature(Where where = Where::Current());
// BadImageFormatException "Invalid number of sections declared in PE header."
[[noreturn]] void InvalidNumberOfSections(Where where = Where::Current());
// BadImageFormatException "Unknown PE Magic value."
[[noreturn]] void UnknownPEMagic(Where where = Where::Current());
// BadImageFormatException "Section too small."
[[noreturn]] void SectionTooSmall(Where where = Where::Current());
// BadImageFormatException "Invalid COR header size."
[[noreturn]] void InvalidCorHeaderSize(Where where = Where::Current());
// BadImageFormatException "Missing data directory."
[[noreturn]] void MissingDataDirectory(Where where = Where::Current());
// BadImageFormatException "Invalid metadata section span."
[[noreturn]] void InvalidMetadataSectionSpan(Where where = Where::Current());
// InvalidOperationException "PE image does not have metadata."
[[noreturn]] void PEImageHasNoMetadata(Where where = Where::Current());
// BadImageFormatException "Image is too small."
[[noreturn]] void ImageTooSmall(Where where = Where::Current());
// BadImageFormatException "Image is either too small or contains an invalid byte offset or count."
[[noreturn]] void ImageTooSmallOrContainsInvalidOffsetOrCount(Where where = Where::Current());
// InvalidOperationException "PE image not available."
[[noreturn]] void PEImageNotAvailable(Where where = Where::Current());
// ObjectDisposedException naming "PEReader".
[[noreturn]] void PEReaderDisposed(Where where = Where::Current());
// IndexOutOfRangeException "Index was outside the bounds of the array."
[[noreturn]] void IndexOutOfRange(Where where = Where::Current());
// NotSupportedException "Stream does not support seeking."
[[noreturn]] void SeekNotSupported(Where where = Where::Current());
// IOException "An attempt was made to move the position before the beginning of the stream."
[[noreturn]] void SeekBeforeBegin(Where where = Where::Current());
// IOException "Unexpected stream end."
[[noreturn]] void UnexpectedStreamEnd(Where where = Where::Current());
// BadImageFormatException with a message of the raising layer.
[[noreturn]] void BadImageFormat(std::string message, Where where = Where::Current());

}  // namespace tarvel::detail::Throw

namespace tarvel::detail {

// An InvalidOperationException for a value that cannot occur, made but not
// raised: "Unexpected value '{0}' of type '{1}'".
InvalidOperationException UnexpectedValue(int64_t value, std::string_view type_name,
                                          SourceLocation where = SourceLocation::Current());

}  // namespace tarvel::detail

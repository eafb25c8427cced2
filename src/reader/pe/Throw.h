#pragma once

// The failure routines that the reader's layers share. Each message text
// appears once, in Throw.cpp. The location defaults to the caller's.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Exceptions.h"

namespace tarvel::Throw {

using Where = SourceLocation;

// InvalidCastException "Specified cast is not valid."
[[noreturn]] void InvalidCast(Where where = Where::Current());
// ArgumentException with the message and the parameter name.
[[noreturn]] void InvalidArgument(std::string_view message, std::string_view parameter_name,
                                  Where where = Where::Current());
// ArgumentNullException for the parameter.
[[noreturn]] void ArgumentNull(std::string_view parameter_name, Where where = Where::Current());
// ArgumentOutOfRangeException for the parameter.
[[noreturn]] void ArgumentOutOfRange(std::string_view parameter_name, Where where = Where::Current());
// BadImageFormatException "Read out of bounds."
[[noreturn]] void OutOfBounds(Where where = Where::Current());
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
// IOException "Unexpected stream end."
[[noreturn]] void UnexpectedStreamEnd(Where where = Where::Current());
// BadImageFormatException with a message of the raising layer.
[[noreturn]] void BadImageFormat(std::string message, Where where = Where::Current());

}  // namespace tarvel::Throw

namespace tarvel {

// An InvalidOperationException for a value that cannot occur, made but not
// raised: "Unexpected value '{0}' of type '{1}'".
InvalidOperationException UnexpectedValue(int64_t value, std::string_view type_name,
                                          SourceLocation where = SourceLocation::Current());

}  // namespace tarvel

/*
 * Builds the exceptions of the PE layer and, but for one, throws them. Each routine hands on the
 * `where` it was given, which keeps the reported location at the caller's line. Callers count on
 * control not coming back: GetAndValidateSize, for one, casts its size right after the check.
 * UnexpectedValue returns its exception instead, leaving the throw to the caller.
 */
#include "reader/pe/Throw.h"

namespace tarvel::detail::Throw {

void InvalidCast(Where where) { throw InvalidCastException("Specified cast is not valid.", where); }

void InvalidArgument(std::string_view message, ParameterName parameter, Where where) {
  throw ArgumentException(ArgumentMessage(message, parameter), where);
}

void ArgumentNull(std::string_view parameter_name, Where where) {
  throw ArgumentNullException(ArgumentNullMessage(parameter_name), where);
}

// Only the parameter name goes into the message, not the rejected value.
void ArgumentOutOfRange(std::string_view parameter_name, Where where) {
  throw ArgumentOutOfRangeException(ArgumentOutOfRangeMessage(parameter_name), where);
}

// The texts below are output: byte-exact, not to be corrected.

void StreamMustSupportReadAndSeek(Where where) {
  // `where` must be passed on: left out, the default would name this line instead of the caller's.
  InvalidArgument("Stream must support read and seek operations.", ParameterName("peStream"), where);
}

void UnknownFileFormat(Where where) { BadImageFormat("Unknown file format.", where); }

void InvalidPESignature(Where where) { BadImageFormat("Invalid PE signature.", where); }

void InvalidNumberOfSections(Where where) {
  BadImageFormat("Invalid number of sections declared in PE header.", where);
}

void UnknownPEMagic(Where where) { BadImageFormat("Unknown PE Magic value.", where); }

void SectionTooSmall(Where where) { BadImageFormat("Section too small.", where); }

void InvalidCorHeaderSize(Where where) { BadImageFormat("Invalid COR header size.", where); }

void MissingDataDirectory(Where where) { BadImageFormat("Missing data directory.", where); }

void InvalidMetadataSectionSpan(Where where) { BadImageFormat("Invalid metadata section span.", where); }

void PEImageHasNoMetadata(Where where) { throw InvalidOperationException("PE image does not have metadata.", where); }

void OutOfBounds(Where where) { throw BadImageFormatException("Read out of bounds.", where); }

void ImageTooSmall(Where where) { throw BadImageFormatException("Image is too small.", where); }

void ImageTooSmallOrContainsInvalidOffsetOrCount(Where where) {
  throw BadImageFormatException("Image is either too small or contains an invalid byte offset or count.", where);
}

void PEImageNotAvailable(Where where) { throw InvalidOperationException("PE image not available.", where); }

void PEReaderDisposed(Where where) { throw ObjectDisposedException(ObjectDisposedMessage("PEReader"), where); }

void IndexOutOfRange(Where where) {
  throw IndexOutOfRangeException("Index was outside the bounds of the array.", where);
}

void SeekNotSupported(Where where) { throw NotSupportedException("Stream does not support seeking.", where); }

// The in-memory stream does not end up here for a target below 0; its Seek raises
// ArgumentOutOfRange for "offset".
void SeekBeforeBegin(Where where) {
  throw IOException("An attempt was made to move the position before the beginning of the stream.", where);
}

// Covers more than a short stream: CopyTo also raises it for a count above what it asked for, and
// PEMemoryBlock::Content for a block that lost pages.
void UnexpectedStreamEnd(Where where) { throw IOException("Unexpected stream end.", where); }

// Takes the string by value so that it can be moved into the exception.
void BadImageFormat(std::string message, Where where) { throw BadImageFormatException(std::move(message), where); }

}  // namespace tarvel::detail::Throw

namespace tarvel::detail {

// A value of -1 and a type name of "Kind" give "Unexpected value '-1' of type 'Kind'".
InvalidOperationException UnexpectedValue(int64_t value, std::string_view type_name, SourceLocation where) {
  std::string message = "Unexpected value '" + std::to_string(value) + "' of type '";
  message += type_name;
  message += "'";
  return InvalidOperationException(std::move(message), where);
}

}  // namespace tarvel::detail

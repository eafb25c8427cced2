/*
 * Builds the message of each metadata failure and raises it as the matching exception type. Fixed
 * texts go straight to the shared helpers or into a throw, while a few routines first format a
 * number or a table name into the text. The routines are declared noreturn, so each path through
 * them must end in a throw. The location is handed on at each step, so the exception carries the
 * place the caller gave and not one in here.
 */
#include "reader/metadata/MetadataThrow.h"

#include <string>
#include <utility>

namespace tarvel::detail::Throw {

// The texts below are output: byte-exact, not to be corrected.

void DecoderNotUtf8(Where where) {
  InvalidArgument(
      "The MetadataStringDecoder instance used to instantiate the Metadata reader must have a UTF-8 encoding.",
      ParameterName("utf8Decoder"), where);
}

void MetadataHeaderTooSmall(Where where) { BadImageFormat("Metadata header too small.", where); }

void InvalidCor20HeaderSignature(Where where) { BadImageFormat("Invalid COR20 header signature.", where); }

void NotEnoughSpaceForVersionString(Where where) { BadImageFormat("Not enough space for version string.", where); }

// The shared constant is a string_view, which converts to std::string only explicitly.
void StreamCountOverflow(Where where) { throw OverflowException(std::string(kStreamCountOverflowMessage), where); }

void StreamHeaderTooSmall(Where where) { BadImageFormat("Stream header too small.", where); }

void NotEnoughSpaceForStreamHeaderName(Where where) {
  BadImageFormat("Not enough space for stream header name.", where);
}

void NotEnoughSpaceForStringStream(Where where) { BadImageFormat("Not enough space for String stream.", where); }

void NotEnoughSpaceForBlobStream(Where where) { BadImageFormat("Not enough space for Blob stream.", where); }

void NotEnoughSpaceForGuidStream(Where where) { BadImageFormat("Not enough space for GUID stream.", where); }

void NotEnoughSpaceForMetadataStream(Where where) { BadImageFormat("Not enough space for Metadata stream.", where); }

void InvalidMetadataStreamFormat(Where where) { BadImageFormat("Invalid Metadata stream format.", where); }

void InvalidEntryPointToken(uint32_t token, Where where) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string message = "Invalid entry point token: 0x";
  // Takes four bits at a time from the top, so leading zeros are kept and there are always eight
  // digits: 0x06000001 is written as 06000001.
  for (int shift = 28; shift >= 0; shift -= 4) message += kDigits[(token >> shift) & 0xF];
  BadImageFormat(std::move(message), where);
}

void MetadataTableHeaderTooSmall(Where where) { BadImageFormat("Metadata table header too small.", where); }

void IllegalTablesInCompressedMetadataStream(Where where) {
  BadImageFormat("Illegal tables in compressed metadata stream.", where);
}

void TableRowCountSpaceTooSmall(Where where) { BadImageFormat("Table row count space to small.", where); }

void InvalidRowCount(uint32_t count, Where where) {
  // The count is unsigned, so a stored 0x80000000 is printed as 2147483648 and not as a negative
  // number.
  BadImageFormat("Invalid row count: " + std::to_string(count), where);
}

void InvalidModuleRowCount(int32_t count, Where where) {
  BadImageFormat("Invalid number of rows of Module table: " + std::to_string(count) + ".", where);
}

void MissingMscorlibReference(Where where) {
  BadImageFormat("Missing mscorlib reference in AssemblyRef table.", where);
}

void NotAnAssembly(Where where) { throw InvalidOperationException(std::string(kNotAnAssemblyMessage), where); }

void InvalidCodedIndex(Where where) { throw BadImageFormatException("Invalid coded index.", where); }

void ReferenceOverflow(Where where) { throw BadImageFormatException("Row ID or heap offset is too large.", where); }

void TableNotSorted(std::string_view table_name, Where where) {
  std::string message = "Metadata table ";
  message += table_name;
  message += " not sorted.";
  throw BadImageFormatException(std::move(message), where);
}

void UnknownTables(uint64_t table_mask, Where where) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string message = "Unknown tables: 0x";
  // Sixteen digits from bit 63 down, in lower case unlike the entry point token: a mask with only
  // bit 45 set is written as 0000200000000000.
  for (int shift = 60; shift >= 0; shift -= 4) message += kDigits[(table_mask >> shift) & 0xF];
  message += ".";
  throw BadImageFormatException(std::move(message), where);
}

}  // namespace tarvel::detail::Throw

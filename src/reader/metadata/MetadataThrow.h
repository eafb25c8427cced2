#pragma once

// The failure routines of the metadata layer, beside the shared ones of the
// PE layer, in the order the reader makes its checks. Each message text of
// the layer appears once, in MetadataThrow.cpp. The texts are output, shown
// to users and compared by tests byte for byte: keep them exactly as they
// are, misspellings included. The location defaults to the caller's.

#include <cstdint>
#include <string_view>

#include "reader/pe/Throw.h"

namespace tarvel {

// The message of GetAssemblyDefinition for a module without an Assembly row.
inline constexpr std::string_view kNotAnAssemblyMessage = "Metadata image doesn't represent an assembly.";

// The message of the OverflowException for a negative count of stream
// headers.
inline constexpr std::string_view kStreamCountOverflowMessage = "Arithmetic operation resulted in an overflow.";

}  // namespace tarvel

namespace tarvel::detail::Throw {

// ArgumentException for "utf8Decoder": the decoder's encoding is not UTF-8.
[[noreturn]] void DecoderNotUtf8(Where where = Where::Current());
// BadImageFormatException "Metadata header too small."
[[noreturn]] void MetadataHeaderTooSmall(Where where = Where::Current());
// BadImageFormatException "Invalid COR20 header signature."
[[noreturn]] void InvalidCor20HeaderSignature(Where where = Where::Current());
// BadImageFormatException "Not enough space for version string."
[[noreturn]] void NotEnoughSpaceForVersionString(Where where = Where::Current());
// OverflowException "Arithmetic operation resulted in an overflow." (a
// negative stream count).
[[noreturn]] void StreamCountOverflow(Where where = Where::Current());
// BadImageFormatException "Stream header too small."
[[noreturn]] void StreamHeaderTooSmall(Where where = Where::Current());
// BadImageFormatException "Not enough space for stream header name."
[[noreturn]] void NotEnoughSpaceForStreamHeaderName(Where where = Where::Current());
// BadImageFormatException "Not enough space for String stream."
[[noreturn]] void NotEnoughSpaceForStringStream(Where where = Where::Current());
// BadImageFormatException "Not enough space for Blob stream." (#Blob and #US)
[[noreturn]] void NotEnoughSpaceForBlobStream(Where where = Where::Current());
// BadImageFormatException "Not enough space for GUID stream."
[[noreturn]] void NotEnoughSpaceForGuidStream(Where where = Where::Current());
// BadImageFormatException "Not enough space for Metadata stream." (the table
// streams, #JTD and #Pdb)
[[noreturn]] void NotEnoughSpaceForMetadataStream(Where where = Where::Current());
// BadImageFormatException "Invalid Metadata stream format."
[[noreturn]] void InvalidMetadataStreamFormat(Where where = Where::Current());
// BadImageFormatException "Invalid entry point token: 0x{0:X8}" with the
// #Pdb stream's entry point token.
[[noreturn]] void InvalidEntryPointToken(uint32_t token, Where where = Where::Current());
// BadImageFormatException "Metadata table header too small."
[[noreturn]] void MetadataTableHeaderTooSmall(Where where = Where::Current());
// BadImageFormatException "Illegal tables in compressed metadata stream."
[[noreturn]] void IllegalTablesInCompressedMetadataStream(Where where = Where::Current());
// BadImageFormatException "Table row count space to small."
[[noreturn]] void TableRowCountSpaceTooSmall(Where where = Where::Current());
// BadImageFormatException "Invalid row count: {0}" with a table's stored
// row count.
[[noreturn]] void InvalidRowCount(uint32_t count, Where where = Where::Current());
// BadImageFormatException "Invalid number of rows of Module table: {0}."
[[noreturn]] void InvalidModuleRowCount(int32_t count, Where where = Where::Current());
// BadImageFormatException "Missing mscorlib reference in AssemblyRef table."
[[noreturn]] void MissingMscorlibReference(Where where = Where::Current());
// InvalidOperationException kNotAnAssemblyMessage: GetAssemblyDefinition of
// metadata without an Assembly row.
[[noreturn]] void NotAnAssembly(Where where = Where::Current());

// BadImageFormatException "Invalid coded index."
[[noreturn]] void InvalidCodedIndex(Where where = Where::Current());
// BadImageFormatException "Row ID or heap offset is too large."
[[noreturn]] void ReferenceOverflow(Where where = Where::Current());
// BadImageFormatException "Metadata table {0} not sorted." with the table's name.
[[noreturn]] void TableNotSorted(std::string_view table_name, Where where = Where::Current());
// BadImageFormatException "Unknown tables: 0x{0:x16}." with the mask.
[[noreturn]] void UnknownTables(uint64_t table_mask, Where where = Where::Current());

}  // namespace tarvel::detail::Throw

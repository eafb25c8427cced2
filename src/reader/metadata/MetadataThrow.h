#pragma once

// The failure routines of the metadata layer, beside the shared ones of the
// PE layer. The location defaults to the caller's.

#include <cstdint>
#include <string_view>

#include "reader/pe/Throw.h"

namespace tarvel::Throw {

// BadImageFormatException "Invalid coded index."
[[noreturn]] void InvalidCodedIndex(Where where = Where::Current());
// BadImageFormatException "Row ID or heap offset is too large."
[[noreturn]] void ReferenceOverflow(Where where = Where::Current());
// BadImageFormatException "Metadata table {0} not sorted." with the table's name.
[[noreturn]] void TableNotSorted(std::string_view table_name, Where where = Where::Current());
// BadImageFormatException "Unknown tables: 0x{0:x16}." with the mask.
[[noreturn]] void UnknownTables(uint64_t table_mask, Where where = Where::Current());

}  // namespace tarvel::Throw

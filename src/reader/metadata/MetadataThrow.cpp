#include "reader/metadata/MetadataThrow.h"

#include <string>
#include <utility>

namespace tarvel::Throw {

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
  for (int shift = 60; shift >= 0; shift -= 4) message += kDigits[(table_mask >> shift) & 0xF];
  message += ".";
  throw BadImageFormatException(std::move(message), where);
}

}  // namespace tarvel::Throw

/*
 * Serialises a metadata root and its streams from the heaps, rows and overrides held by the
 * builder, and records where the pieces landed. Column widths and offsets are worked out only in
 * Build, so row counts and heap flags can be set in any order. Build writes the stream headers
 * first, then the contents, patching each offset once it is known. TableStream encodes the rows,
 * and Build then repeats the width calculation to map them, so both must agree on row counts and
 * table order.
 */
#include "support/MetadataBuilder.h"

#include <algorithm>
#include <stdexcept>

namespace tarvel::testing {

namespace {

// Little-endian. Bits above the low 16 are dropped, so a row value of 0x12345 in a 2-byte column
// is stored as 0x2345.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Put64(std::vector<uint8_t>& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}
// The multiple of 4 is counted from the start of the vector, so in Build alignment is relative to
// the metadata root.
void PadTo4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// Coded index kinds of ECMA-335 II.24.2.6 as this builder knows them: tag
// bits and the tables named (the unused tags of CustomAttributeType do not
// count towards the width).
struct Coded {
  std::string_view name;
  int tag_bits;
  std::vector<int> tables;
};

const std::vector<int> kHasCustomAttributeTables = {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
                                                    0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B};

// Takes its argument by value, so the shared list stays as it is for HasCustomAttribute, which
// must not count the debug tables.
std::vector<int> WithDebugTables(std::vector<int> tables) {
  tables.insert(tables.end(), {0x30, 0x32, 0x33, 0x34, 0x35});
  return tables;
}

const std::vector<Coded>& CodedKinds() {
  static const std::vector<Coded> kKinds = {
      {"TypeDefOrRef", 2, {0x02, 0x01, 0x1B}},
      {"HasConstant", 2, {0x04, 0x08, 0x17}},
      {"HasCustomAttribute", 5, kHasCustomAttributeTables},
      {"HasFieldMarshal", 1, {0x04, 0x08}},
      {"HasDeclSecurity", 2, {0x02, 0x06, 0x20}},
      {"MemberRefParent", 3, {0x02, 0x01, 0x1A, 0x06, 0x1B}},
      {"HasSemantics", 1, {0x14, 0x17}},
      {"MethodDefOrRef", 1, {0x06, 0x0A}},
      {"MemberForwarded", 1, {0x04, 0x06}},
      {"Implementation", 2, {0x26, 0x23, 0x27}},
      {"CustomAttributeType", 3, {0x06, 0x0A}},
      {"ResolutionScope", 2, {0x00, 0x1A, 0x23, 0x01}},
      {"TypeOrMethodDef", 1, {0x02, 0x06}},
      {"HasCustomDebugInformation", 5, WithDebugTables(kHasCustomAttributeTables)},
  };
  return kKinds;
}

// Each table's columns, one word a column: 1/2/4 fixed bytes; S, G, B heap
// indexes; T.xx a row of table xx (hex); L.xx.pp a list of xx widened by
// pointer table pp; C.Kind a coded index; a trailing ' counts the column
// with the #Pdb stream's row counts.
const std::map<int, std::string_view>& Schemas() {
  // A row passed to Rows needs exactly one value per word here. Table 0x02, for instance, takes
  // six values and is 4+2+2+2+2+2 = 14 bytes a row while its indexes are narrow.
  static const std::map<int, std::string_view> kSchemas = {
      {0x00, "2 S G G G"},
      {0x01, "C.ResolutionScope S S"},
      {0x02, "4 S S C.TypeDefOrRef L.04.03 L.06.05"},
      {0x03, "T.04"},
      {0x04, "2 S B"},
      {0x05, "T.06"},
      {0x06, "4 2 2 S B L.08.07"},
      {0x07, "T.08"},
      {0x08, "2 2 S"},
      {0x09, "T.02 C.TypeDefOrRef"},
      {0x0A, "C.MemberRefParent S B"},
      {0x0B, "1 1 C.HasConstant B"},
      {0x0C, "C.HasCustomAttribute C.CustomAttributeType B"},
      {0x0D, "C.HasFieldMarshal B"},
      {0x0E, "2 C.HasDeclSecurity B"},
      {0x0F, "2 4 T.02"},
      {0x10, "4 T.04"},
      {0x11, "B"},
      {0x12, "T.02 L.14.13"},
      {0x13, "T.14"},
      {0x14, "2 S C.TypeDefOrRef"},
      {0x15, "T.02 L.17.16"},
      {0x16, "T.17"},
      {0x17, "2 S B"},
      {0x18, "2 T.06 C.HasSemantics"},
      {0x19, "T.02 C.MethodDefOrRef C.MethodDefOrRef"},
      {0x1A, "S"},
      {0x1B, "B"},
      {0x1C, "2 C.MemberForwarded S T.1A"},
      {0x1D, "4 T.04"},
      {0x1E, "4 4"},
      {0x1F, "4"},
      {0x20, "4 2 2 2 2 4 B S S"},
      {0x21, "4"},
      {0x22, "4 4 4"},
      {0x23, "2 2 2 2 4 B S S B"},
      {0x24, "4 T.23"},
      {0x25, "4 4 4 T.23"},
      {0x26, "4 S B"},
      {0x27, "4 4 S S C.Implementation"},
      {0x28, "4 4 S C.Implementation"},
      {0x29, "T.02 T.02"},
      {0x2A, "2 2 C.TypeOrMethodDef S"},
      {0x2B, "C.MethodDefOrRef B"},
      {0x2C, "T.2A C.TypeDefOrRef"},
      {0x30, "B G B G"},
      {0x31, "T.30 B"},
      {0x32, "T.06' T.35 T.33 T.34 4 4"},
      {0x33, "2 2 S"},
      {0x34, "S B"},
      {0x35, "T.35 B"},
      {0x36, "T.06' T.06'"},
      {0x37, "C.HasCustomDebugInformation' G B"},
  };
  return kSchemas;
}

// The views point into the text, which must outlive them. Separate words by exactly one space: two
// in a row give an empty word, and ColumnWidths reads each word's last character.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

int Hex(std::string_view digits) { return std::stoi(std::string(digits), nullptr, 16); }

}  // namespace

void BuiltMetadata::PatchUInt16(int32_t offset, uint16_t value) {
  PatchByte(offset, static_cast<uint8_t>(value));
  PatchByte(offset + 1, static_cast<uint8_t>(value >> 8));
}
void BuiltMetadata::PatchUInt32(int32_t offset, uint32_t value) {
  PatchUInt16(offset, static_cast<uint16_t>(value));
  PatchUInt16(offset + 2, static_cast<uint16_t>(value >> 16));
}
void BuiltMetadata::PatchUInt64(int32_t offset, uint64_t value) {
  PatchUInt32(offset, static_cast<uint32_t>(value));
  PatchUInt32(offset + 4, static_cast<uint32_t>(value >> 32));
}

// Rows count from 1 and columns from 0. The result is an offset into the whole metadata, ready for
// the Patch methods. In table 0x02 with narrow indexes, row 3, column 2 lies 2 * 14 + 4 + 2 = 34
// bytes past the table's start.
int32_t BuiltMetadata::CellOffset(int table, int32_t row, int32_t column) const {
  int32_t offset = table_offsets[static_cast<size_t>(table)] + (row - 1) * row_sizes[static_cast<size_t>(table)];
  for (int32_t i = 0; i < column; ++i) offset += column_widths[static_cast<size_t>(table)][static_cast<size_t>(i)];
  return offset;
}

MetadataBuilder::MetadataBuilder() {
  Version("v4.0.30319");
  streams_ = {{"#~", StreamContent::kTables, {}},
              {"#Strings", StreamContent::kStrings, {}},
              {"#US", StreamContent::kUserStrings, {}},
              {"#GUID", StreamContent::kGuid, {}},
              {"#Blob", StreamContent::kBlob, {}}};
  Rows(0x00, {{0, 0, 0, 0, 0}});
}

// The terminator and padding become part of the stored field, and Build writes its whole size as
// the length: "v4.0.30319" is 10 characters, 11 with the zero and 12 after padding.
MetadataBuilder& MetadataBuilder::Version(std::string_view text) {
  version_field_.assign(text.begin(), text.end());
  version_field_.push_back(0);
  PadTo4(version_field_);
  return *this;
}

MetadataBuilder& MetadataBuilder::VersionField(std::vector<uint8_t> field) {
  version_field_ = std::move(field);
  return *this;
}

// Returns the heap offset to use as the value of an S column. Equal texts are not merged: a second
// call appends again and returns another offset.
int32_t MetadataBuilder::AddString(std::string_view text) {
  const auto offset = static_cast<int32_t>(strings_.size());
  strings_.insert(strings_.end(), text.begin(), text.end());
  strings_.push_back(0);
  return offset;
}

// Puts the ECMA-335 compressed length before the bytes and returns the offset of that length, the
// value for a B column. The length takes one, two or four bytes, high byte first, and its top bits
// tell the form: 0x7F becomes 7F, 0x80 becomes 80 80, and 0x4000 becomes C0 00 40 00.
int32_t MetadataBuilder::AddBlob(const std::vector<uint8_t>& value) {
  const auto offset = static_cast<int32_t>(blobs_.size());
  const auto size = static_cast<uint32_t>(value.size());
  if (size < 0x80) {
    blobs_.push_back(static_cast<uint8_t>(size));
  } else if (size < 0x4000) {
    blobs_.push_back(static_cast<uint8_t>(0x80 | size >> 8));
    blobs_.push_back(static_cast<uint8_t>(size));
  } else {
    blobs_.push_back(static_cast<uint8_t>(0xC0 | size >> 24));
    blobs_.push_back(static_cast<uint8_t>(size >> 16));
    blobs_.push_back(static_cast<uint8_t>(size >> 8));
    blobs_.push_back(static_cast<uint8_t>(size));
  }
  blobs_.insert(blobs_.end(), value.begin(), value.end());
  return offset;
}

MetadataBuilder& MetadataBuilder::StringHeapBytes(std::vector<uint8_t> bytes) {
  strings_ = std::move(bytes);
  return *this;
}
MetadataBuilder& MetadataBuilder::BlobHeapBytes(std::vector<uint8_t> bytes) {
  blobs_ = std::move(bytes);
  return *this;
}
MetadataBuilder& MetadataBuilder::GuidHeapBytes(std::vector<uint8_t> bytes) {
  guids_ = std::move(bytes);
  return *this;
}

// Replaces the whole list, including streams added by Jtd, PdbStream or AddRawStream, so call it
// before them. The list order is the order of both headers and contents.
MetadataBuilder& MetadataBuilder::Streams(std::vector<Stream> streams) {
  streams_ = std::move(streams);
  return *this;
}

MetadataBuilder& MetadataBuilder::AddRawStream(std::string name, std::vector<uint8_t> bytes) {
  streams_.push_back({std::move(name), StreamContent::kRaw, std::move(bytes)});
  return *this;
}

// Matches the current name: after Jtd the table stream is "#-", no longer "#~". The heaps and
// tables stay in the builder; only the stream is left out.
MetadataBuilder& MetadataBuilder::RemoveStream(std::string_view name) {
  std::erase_if(streams_, [name](const Stream& stream) { return stream.name == name; });
  return *this;
}

MetadataBuilder& MetadataBuilder::TableStreamName(std::string name) {
  for (Stream& stream : streams_) {
    if (stream.content == StreamContent::kTables) stream.name = name;
  }
  table_stream_name_ = std::move(name);
  return *this;
}

// This byte alone decides the S, G and B widths, whatever the heaps' real sizes: 0x01, 0x02 and
// 0x04 make them 4 bytes wide. 0x40 adds four bytes after the row counts.
MetadataBuilder& MetadataBuilder::HeapSizes(uint8_t heap_sizes) {
  heap_sizes_ = heap_sizes;
  return *this;
}

MetadataBuilder& MetadataBuilder::Sorted(uint64_t sorted_mask) {
  sorted_ = sorted_mask;
  return *this;
}

// The flag makes every row index and coded index 4 bytes wide in ColumnWidths, whatever the row
// counts; heap indexes still follow HeapSizes.
MetadataBuilder& MetadataBuilder::Jtd() {
  jtd_ = true;
  TableStreamName("#-");
  return AddRawStream("#JTD", {});
}

// Row counts are written in table order for the tables in the mask: one missing from the map gets
// 0, and a map entry outside the mask is ignored. With two bits set the stream is 20 + 4 + 8 + 2 *
// 4 = 40 bytes.
MetadataBuilder& MetadataBuilder::PdbStream(uint32_t entry_point, uint64_t referenced_tables,
                                            const std::map<int, uint32_t>& external_row_counts) {
  std::vector<uint8_t> bytes(20, 0xAB);  // PdbId
  Put32(bytes, entry_point);
  Put64(bytes, referenced_tables);
  std::array<uint32_t, 64> counts{};
  for (int i = 0; i < 64; ++i) {
    if ((referenced_tables >> i & 1) == 0) continue;
    const auto found = external_row_counts.find(i);
    counts[static_cast<size_t>(i)] = found == external_row_counts.end() ? 0 : found->second;
    Put32(bytes, counts[static_cast<size_t>(i)]);
  }
  external_row_counts_ = counts;
  return AddRawStream("#Pdb", std::move(bytes));
}

MetadataBuilder& MetadataBuilder::Rows(int table, std::vector<std::vector<uint32_t>> rows) {
  Table& entry = tables_.at(static_cast<size_t>(table));
  entry.present = true;
  entry.rows = std::move(rows);
  entry.zero_rows = 0;
  return *this;
}

// Gives the table zero-filled rows in place of any set earlier. This widens indexes without
// listing values: 0x10000 rows in table 0x06 make a T.06 column 4 bytes wide.
MetadataBuilder& MetadataBuilder::RowCount(int table, uint32_t count) {
  Table& entry = tables_.at(static_cast<size_t>(table));
  entry.present = true;
  entry.rows.clear();
  entry.zero_rows = count;
  return *this;
}

MetadataBuilder& MetadataBuilder::RemoveTable(int table) {
  tables_.at(static_cast<size_t>(table)) = Table{};
  return *this;
}

// Words with a trailing quote are sized from combined, the others from counts. TableStream and
// Build must pass the same pair, or the recorded offsets stop matching the bytes.
std::vector<int32_t> MetadataBuilder::ColumnWidths(int table, const std::array<uint32_t, 64>& counts,
                                                   const std::array<uint32_t, 64>& combined) const {
  const auto row_width = [this](const std::array<uint32_t, 64>& rows, int target) {
    // A 2-byte index reaches row 0xFFFF, so 65535 rows stay narrow and 65536 do not.
    return jtd_ || rows[static_cast<size_t>(target)] > 0xFFFF ? 4 : 2;
  };
  std::vector<int32_t> widths;
  const auto schema = Schemas().find(table);
  if (schema == Schemas().end()) throw std::logic_error("no such table");
  for (std::string_view word : Words(schema->second)) {
    const bool uses_combined = word.back() == '\'';
    if (uses_combined) word.remove_suffix(1);
    const std::array<uint32_t, 64>& rows = uses_combined ? combined : counts;
    if (word == "1" || word == "2" || word == "4") {
      widths.push_back(word[0] - '0');
    } else if (word == "S") {
      widths.push_back(heap_sizes_ & 0x01 ? 4 : 2);
    } else if (word == "G") {
      widths.push_back(heap_sizes_ & 0x02 ? 4 : 2);
    } else if (word == "B") {
      widths.push_back(heap_sizes_ & 0x04 ? 4 : 2);
    } else if (word.starts_with("T.")) {
      widths.push_back(row_width(rows, Hex(word.substr(2))));
    } else if (word.starts_with("L.")) {
      const int target = Hex(word.substr(2, 2));
      const int pointer_table = Hex(word.substr(5, 2));
      widths.push_back(std::max(row_width(rows, target), row_width(rows, pointer_table)));
    } else if (word.starts_with("C.")) {
      const std::string_view name = word.substr(2);
      const auto kind = std::find_if(CodedKinds().begin(), CodedKinds().end(),
                                     [name](const Coded& coded) { return coded.name == name; });
      uint32_t largest = 0;
      for (int target : kind->tables) largest = std::max(largest, rows[static_cast<size_t>(target)]);
      // The tag takes the low bits and leaves 16 - tag_bits for the row number. With 5 tag bits
      // the limit is 1 << 11 = 2048: 2047 rows in the largest table still fit 2 bytes, 2048 need
      // 4.
      widths.push_back(jtd_ || largest >= (uint32_t{1} << (16 - kind->tag_bits)) ? 4 : 2);
    } else {
      throw std::logic_error("bad schema word");
    }
  }
  return widths;
}

std::vector<uint8_t> MetadataBuilder::TableStream() const {
  std::vector<uint8_t> out;
  std::array<uint32_t, 64> counts{};
  uint64_t valid = 0;
  for (size_t i = 0; i < 64; ++i) {
    if (!tables_[i].present) continue;
    valid |= uint64_t{1} << i;
    counts[i] = tables_[i].Count();
  }
  std::array<uint32_t, 64> combined = counts;
  if (external_row_counts_) {
    // Below 0x30 the #Pdb counts take over entirely, zeros included, while the debug tables keep
    // their own. With 70000 external rows for table 0x06, a T.06' column is 4 bytes wide even if
    // this stream has no such table.
    for (size_t i = 0; i < 0x30; ++i) combined[i] = (*external_row_counts_)[i];
  }
  Put32(out, 0);
  out.push_back(2);  // MajorVersion
  out.push_back(0);  // MinorVersion
  out.push_back(heap_sizes_);
  out.push_back(1);  // Reserved
  Put64(out, valid);
  Put64(out, sorted_);
  for (size_t i = 0; i < 64; ++i) {
    if (tables_[i].present) Put32(out, counts[i]);
  }
  if (heap_sizes_ & 0x40) Put32(out, 0xEEEEEEEE);
  for (int table = 0; table < 64; ++table) {
    const Table& entry = tables_[static_cast<size_t>(table)];
    // An empty table needs no schema, so an unknown table number can be marked present; once it
    // has rows, ColumnWidths throws for it.
    if (!entry.present || entry.Count() == 0) continue;
    const std::vector<int32_t> widths = ColumnWidths(table, counts, combined);
    int32_t row_size = 0;
    for (int32_t width : widths) row_size += width;
    if (entry.zero_rows != 0) {
      out.resize(out.size() + size_t{entry.zero_rows} * static_cast<size_t>(row_size), 0);
      continue;
    }
    for (const std::vector<uint32_t>& row : entry.rows) {
      if (row.size() != widths.size()) throw std::logic_error("row needs one value per column");
      for (size_t c = 0; c < row.size(); ++c) {
        if (widths[c] == 1) {
          out.push_back(static_cast<uint8_t>(row[c]));
        } else if (widths[c] == 2) {
          Put16(out, row[c]);
        } else {
          Put32(out, row[c]);
        }
      }
    }
  }
  return out;
}

BuiltMetadata MetadataBuilder::Build() const {
  BuiltMetadata built;
  std::vector<uint8_t>& out = built.bytes;
  // Written low byte first, this gives 42 53 4A 42, the signature "BSJB".
  Put32(out, 0x424A5342);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(version_field_.size()));
  out.insert(out.end(), version_field_.begin(), version_field_.end());
  Put16(out, 0);  // Flags
  built.stream_count_offset = static_cast<int32_t>(out.size());
  Put16(out, static_cast<uint32_t>(streams_.size()));

  // Contents are produced in the first pass because each header needs its stream's size; the
  // offsets wait until all headers are written.
  std::vector<std::vector<uint8_t>> contents;
  std::vector<size_t> header_positions;
  for (const Stream& stream : streams_) {
    switch (stream.content) {
      case StreamContent::kTables:
        contents.push_back(TableStream());
        break;
      case StreamContent::kStrings:
        contents.push_back(strings_);
        break;
      case StreamContent::kBlob:
        contents.push_back(blobs_);
        break;
      case StreamContent::kGuid:
        contents.push_back(guids_);
        break;
      case StreamContent::kUserStrings:
        contents.push_back({0});
        break;
      case StreamContent::kRaw:
        contents.push_back(stream.raw);
        break;
    }
    header_positions.push_back(out.size());
    Put32(out, 0);  // Offset, filled in below
    Put32(out, static_cast<uint32_t>(contents.back().size()));
    out.insert(out.end(), stream.name.begin(), stream.name.end());
    out.push_back(0);
    PadTo4(out);
  }
  for (size_t i = 0; i < streams_.size(); ++i) {
    PadTo4(out);
    const auto offset = static_cast<int32_t>(out.size());
    const auto header = static_cast<int32_t>(header_positions[i]);
    // Streams that share a name share one entry in these maps, and the last one wins; the bytes
    // still hold them all.
    built.stream_offsets[streams_[i].name] = offset;
    built.stream_header_offsets[streams_[i].name] = header;
    built.stream_sizes[streams_[i].name] = static_cast<int32_t>(contents[i].size());
    built.PatchUInt32(header, static_cast<uint32_t>(offset));
    out.insert(out.end(), contents[i].begin(), contents[i].end());
    if (streams_[i].content == StreamContent::kTables) built.table_stream_offset = offset;
  }
  // A last byte behind the data, as the last stream header must not end
  // the block and real images pad their streams.
  out.push_back(0);
  PadTo4(out);

  // Offsets inside the table stream.
  std::array<uint32_t, 64> counts{};
  int present = 0;
  for (size_t i = 0; i < 64; ++i) {
    counts[i] = tables_[i].Count();
    if (tables_[i].present) ++present;
  }
  std::array<uint32_t, 64> combined = counts;
  if (external_row_counts_) {
    for (size_t i = 0; i < 0x30; ++i) combined[i] = (*external_row_counts_)[i];
  }
  // The fixed part of the table stream is 24 bytes: 4 reserved, 4 single bytes and two 8-byte
  // masks. One row count per present table follows.
  built.row_counts_offset = built.table_stream_offset + 24;
  built.rows_offset = built.row_counts_offset + 4 * present + (heap_sizes_ & 0x40 ? 4 : 0);
  int32_t offset = built.rows_offset;
  for (int table = 0; table < 64; ++table) {
    // Goes through the tables in the order TableStream wrote them. A table without rows also gets
    // widths and an offset, the place where the next table's rows start.
    if (!Schemas().contains(table)) continue;
    built.column_widths[static_cast<size_t>(table)] = ColumnWidths(table, counts, combined);
    int32_t row_size = 0;
    for (int32_t width : built.column_widths[static_cast<size_t>(table)]) row_size += width;
    built.row_sizes[static_cast<size_t>(table)] = row_size;
    built.table_offsets[static_cast<size_t>(table)] = offset;
    offset += row_size * static_cast<int32_t>(counts[static_cast<size_t>(table)]);
  }
  return built;
}

}  // namespace tarvel::testing

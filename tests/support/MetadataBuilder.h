#pragma once

// Builds ECMA-335 metadata bytes for tests: root, stream headers, heaps and
// a table stream whose column widths this builder works out by its own
// rules, so that a wrong width rule in the reader shows. Every structure's
// offset is recorded, and any byte can be changed afterwards.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::testing {

struct BuiltMetadata {
  std::vector<uint8_t> bytes;
  // Where each stream's data and header landed, by name (the last header
  // of a name when it occurs twice).
  std::map<std::string, int32_t> stream_offsets;
  std::map<std::string, int32_t> stream_header_offsets;
  std::map<std::string, int32_t> stream_sizes;
  int32_t stream_count_offset = 0;
  // The table stream: its header, the row counts and the first table row.
  int32_t table_stream_offset = 0;
  int32_t row_counts_offset = 0;
  int32_t rows_offset = 0;
  std::array<int32_t, 64> table_offsets{};
  std::array<int32_t, 64> row_sizes{};
  std::array<std::vector<int32_t>, 64> column_widths{};

  const uint8_t* data() const { return bytes.data(); }
  int32_t size() const { return static_cast<int32_t>(bytes.size()); }
  void PatchByte(int32_t offset, uint8_t value) { bytes.at(static_cast<size_t>(offset)) = value; }
  void PatchUInt16(int32_t offset, uint16_t value);
  void PatchUInt32(int32_t offset, uint32_t value);
  void PatchUInt64(int32_t offset, uint64_t value);
  // Offset of the column of a 1-based row.
  int32_t CellOffset(int table, int32_t row, int32_t column) const;
};

class MetadataBuilder {
 public:
  enum class StreamContent { kTables, kStrings, kBlob, kGuid, kUserStrings, kRaw };
  struct Stream {
    std::string name;
    StreamContent content = StreamContent::kRaw;
    std::vector<uint8_t> raw;  // for Raw
  };

  MetadataBuilder();

  // The Version text, filled up with 0x00 to a multiple of 4.
  MetadataBuilder& Version(std::string_view text);
  // The Version field exactly as given (its length is the Length field).
  MetadataBuilder& VersionField(std::vector<uint8_t> field);

  // Heaps: each returns the offset of the new entry. #Strings and #Blob
  // start with their 0x00 byte.
  int32_t AddString(std::string_view text);
  int32_t AddBlob(const std::vector<uint8_t>& value);
  // Heap bytes exactly as given (replacing what was added).
  MetadataBuilder& StringHeapBytes(std::vector<uint8_t> bytes);
  MetadataBuilder& BlobHeapBytes(std::vector<uint8_t> bytes);
  MetadataBuilder& GuidHeapBytes(std::vector<uint8_t> bytes);

  // Streams, in header order. Default: "#~", "#Strings", "#US", "#GUID", "#Blob".
  MetadataBuilder& Streams(std::vector<Stream> streams);
  MetadataBuilder& AddRawStream(std::string name, std::vector<uint8_t> bytes);
  MetadataBuilder& RemoveStream(std::string_view name);
  MetadataBuilder& TableStreamName(std::string name);

  // Table stream header.
  MetadataBuilder& HeapSizes(uint8_t heap_sizes);
  MetadataBuilder& Sorted(uint64_t sorted_mask);
  // Widens row references the way a "#JTD" stream does, and adds that stream.
  MetadataBuilder& Jtd();
  // The #Pdb stream of a Portable PDB; its counts widen the combined columns.
  MetadataBuilder& PdbStream(uint32_t entry_point, uint64_t referenced_tables,
                             const std::map<int, uint32_t>& external_row_counts);

  // A present table with these rows, each given as its column values. A
  // table set with no rows is present with a count of 0.
  MetadataBuilder& Rows(int table, std::vector<std::vector<uint32_t>> rows);
  // A present table of `count` rows of zeros.
  MetadataBuilder& RowCount(int table, uint32_t count);
  // Drops the table from Valid.
  MetadataBuilder& RemoveTable(int table);

  BuiltMetadata Build() const;

 private:
  struct Table {
    bool present = false;
    std::vector<std::vector<uint32_t>> rows;
    uint32_t zero_rows = 0;
    uint32_t Count() const { return zero_rows != 0 ? zero_rows : static_cast<uint32_t>(rows.size()); }
  };

  std::vector<int32_t> ColumnWidths(int table, const std::array<uint32_t, 64>& counts,
                                    const std::array<uint32_t, 64>& combined) const;
  std::vector<uint8_t> TableStream() const;

  std::vector<uint8_t> version_field_;
  std::vector<uint8_t> strings_{0};
  std::vector<uint8_t> blobs_{0};
  std::vector<uint8_t> guids_;
  std::vector<Stream> streams_;
  std::string table_stream_name_ = "#~";
  uint8_t heap_sizes_ = 0;
  uint64_t sorted_ = 0;
  bool jtd_ = false;
  std::optional<std::array<uint32_t, 64>> external_row_counts_;
  std::array<Table, 64> tables_;
};

}  // namespace tarvel::testing

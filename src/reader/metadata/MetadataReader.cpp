#include "reader/metadata/MetadataReader.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <string_view>

#include "reader/metadata/BlobReader.h"
#include "reader/metadata/ColumnSearches.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/metadata/MetadataThrow.h"
#include "reader/metadata/WindowsRuntimeProjection.h"
#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

namespace Throw = detail::Throw;

namespace {

constexpr uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"

// Valid bits the reader refuses: AssemblyProcessor, AssemblyOS,
// AssemblyRefProcessor, AssemblyRefOS and the numbers without a table.
constexpr uint64_t kRefusedTables = 0xFF00E03600000000;
// FieldPtr, MethodPtr, ParamPtr, EventPtr, PropertyPtr and EncMap.
constexpr uint64_t kUncompressedOnlyTables = 0x804800A8;
// Bits of a #Pdb stream's table mask outside the type-system tables.
constexpr uint64_t kNonTypeSystemTables = 0xFFFFE036C04800A8;
constexpr int kFirstDebugTable = 0x30;
constexpr int kLastTypeSystemTable = 0x2C;
constexpr int kLastDebugTable = 0x37;

// Whether `text` (bytes or UTF-16 code units) holds the ASCII `word`, each
// of its characters as the one unit of that value.
template <typename Text>
bool ContainsAsciiWord(Text text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](auto stored, char wanted) {
           return stored == static_cast<decltype(stored)>(wanted);
         }) != text.end();
}

// Which Windows Runtime kind a version text names.
template <typename Text>
MetadataKind WindowsRuntimeKind(Text version) {
  if (!ContainsAsciiWord(version, "WindowsRuntime")) return MetadataKind::Cli;
  return ContainsAsciiWord(version, "CLR") ? MetadataKind::ManagedWinRT : MetadataKind::WinRT;
}

}  // namespace

namespace {

// The view over the caller's bytes, after the argument checks.
MemoryBlock CheckedMetadata(const uint8_t* metadata, int32_t length) {
  if (length < 0) Throw::ArgumentOutOfRange("length");
  if (metadata == nullptr) Throw::ArgumentNull("metadata");
  return MemoryBlock(metadata, length);
}

}  // namespace

MetadataReader::MetadataReader(const uint8_t* metadata, int32_t length, MetadataReaderOptions options,
                               const MetadataStringDecoder* decoder, const PEReader* owner)
    : MetadataReader(CheckedMetadata(metadata, length), options, decoder, owner) {}

MetadataReader::MetadataReader(MemoryBlock metadata, MetadataReaderOptions options,
                               const MetadataStringDecoder* decoder, const PEReader* owner) {
  if (metadata.Pointer() == nullptr) Throw::ArgumentNull("metadata");
  if (decoder == nullptr) decoder = &MetadataStringDecoder::DefaultUTF8();
  if (!decoder->Encoding().IsUtf8()) {
    Throw::DecoderNotUtf8();
  }
  metadata_block_ = metadata;
  lost_pages_ = platform::LostPageMark::Of(metadata.Pointer(), static_cast<size_t>(metadata.Length()));
  owner_ = owner;
  options_ = options;
  decoder_ = decoder;

  // A failure that bytes of a lost page caused (zeros where the root or a
  // table was) is the lost page's: that one is raised instead.
  try {
    BlobReader header_reader(metadata_block_);
    ReadMetadataHeader(header_reader);
    kind_ = GetMetadataKind(version_text_);
    const StreamHeaderList stream_headers = ReadStreamHeaders(header_reader);
    const StreamBlocks streams = InitializeStreamReaders(stream_headers.Headers());

    std::optional<tarvel::RowCounts> external_row_counts;
    if (streams.pdb.Length() > 0) {
      // Both blocks lie inside the metadata block, so the difference fits.
      const auto pdb_offset = static_cast<int32_t>(streams.pdb.Pointer() - metadata_block_.Pointer());
      external_row_counts = ReadStandalonePortablePdbStream(streams.pdb, pdb_offset);
    }

    BlobReader table_reader(streams.tables);
    const TableHeader table_header = ReadMetadataTableHeader(table_reader);
    sorted_tables_ = table_header.sorted_tables;
    InitializeTableReaders(table_reader.GetMemoryBlockAt(0, table_reader.RemainingBytes()), table_header,
                           external_row_counts ? &*external_row_counts : nullptr);

    const int32_t module_rows = StoredTable(TableIndex::Module).NumberOfRows();
    if (streams.pdb.Length() == 0 && module_rows < 1) Throw::InvalidModuleRowCount(module_rows);
    if (kind_ != MetadataKind::Cli) mscorlib_ref_row_ = FindMscorlibAssemblyRefNoProjection();
  } catch (...) {
    CheckNoPageLost();
    throw;
  }
  CheckNoPageLost();
}

// --- Metadata root and streams (ECMA-335 II.24.2.1, II.24.2.2)

void MetadataReader::ReadMetadataHeader(BlobReader& reader) {
  if (reader.RemainingBytes() < 16) Throw::MetadataHeaderTooSmall();
  if (reader.ReadUInt32() != kMetadataSignature) Throw::InvalidCor20HeaderSignature();
  reader.ReadUInt16();  // MajorVersion
  reader.ReadUInt16();  // MinorVersion
  reader.ReadUInt32();  // Reserved
  const int32_t version_length = reader.ReadInt32();
  if (reader.RemainingBytes() < version_length) Throw::NotEnoughSpaceForVersionString();
  // A negative length fails here with OutOfBounds.
  const MemoryBlock version_field = reader.GetMemoryBlockAt(0, version_length);
  int32_t bytes_read = 0;
  const int32_t text_length = detail::GetUtf8NullTerminatedLength(version_field, 0, bytes_read);
  version_text_ = version_field.GetMemoryBlockAt(0, text_length);
  // The field's length need not be a multiple of 4; no rounding.
  reader.SetOffset(reader.Offset() + version_length);
}

std::u16string MetadataReader::VersionString() const {
  return CheckedRead([&] { return DecodeUtf8(version_text_.AsSpan(), {}, *decoder_); });
}

MetadataKind MetadataReader::GetMetadataKind(MemoryBlock version_text) const {
  if ((static_cast<int32_t>(options_) & static_cast<int32_t>(MetadataReaderOptions::ProjectWinRT)) == 0) {
    return MetadataKind::Cli;
  }
  // The default decoder makes an ASCII character of exactly that byte and
  // of nothing else, so its text holds an ASCII word just where the bytes
  // do; another decoder's text has to be made.
  if (decoder_ == &MetadataStringDecoder::DefaultUTF8()) {
    return WindowsRuntimeKind(version_text.AsSpan());
  }
  return WindowsRuntimeKind(std::u16string_view(VersionString()));
}

// A name is a known stream's only when its stored bytes are exactly that
// ASCII text, which is the same test as comparing the decoded name: a
// decoded ASCII character only ever comes from that very byte.
MetadataReader::KnownStream MetadataReader::RecogniseStream(std::span<const uint8_t> name) {
  static constexpr std::pair<std::string_view, KnownStream> kNames[] = {
      {"#Strings", KnownStream::kStrings},
      {"#Blob", KnownStream::kBlob},
      {"#GUID", KnownStream::kGuid},
      {"#US", KnownStream::kUserStrings},
      {"#~", KnownStream::kCompressedTables},
      {"#-", KnownStream::kUncompressedTables},
      {"#JTD", KnownStream::kJtd},
      {"#Pdb", KnownStream::kPdb},
  };
  for (const auto& [text, stream] : kNames) {
    // Sizes first: most names differ in length.
    if (std::ranges::equal(name, text, {}, {}, [](char c) { return static_cast<uint8_t>(c); })) return stream;
  }
  return KnownStream::kNone;
}

void MetadataReader::FailSizeTest(KnownStream stream) {
  switch (stream) {
    case KnownStream::kStrings:
      Throw::NotEnoughSpaceForStringStream();
    case KnownStream::kBlob:
    case KnownStream::kUserStrings:
      Throw::NotEnoughSpaceForBlobStream();
    case KnownStream::kGuid:
      Throw::NotEnoughSpaceForGuidStream();
    case KnownStream::kCompressedTables:
    case KnownStream::kUncompressedTables:
    case KnownStream::kJtd:
    case KnownStream::kPdb:
      Throw::NotEnoughSpaceForMetadataStream();
    case KnownStream::kNone:
      break;
  }
  assert(false && "headers of unknown streams are dropped when read");
  std::abort();
}

void MetadataReader::StreamHeaderList::Add(const StreamHeader& header) {
  if (spilled_headers_.empty() && inline_count_ < kInlineCount) {
    inline_headers_[inline_count_++] = header;
    return;
  }
  if (spilled_headers_.empty()) spilled_headers_.assign(inline_headers_.begin(), inline_headers_.end());
  spilled_headers_.push_back(header);
}

std::span<const MetadataReader::StreamHeader> MetadataReader::StreamHeaderList::Headers() const {
  if (!spilled_headers_.empty()) return spilled_headers_;
  return std::span(inline_headers_).first(inline_count_);
}

MetadataReader::StreamHeaderList MetadataReader::ReadStreamHeaders(BlobReader& reader) {
  reader.ReadUInt16();  // Flags
  const int16_t stream_count = reader.ReadInt16();
  if (stream_count < 0) Throw::StreamCountOverflow();
  // The count is only declared: a header must be read before it takes
  // memory.
  StreamHeaderList headers;
  for (int16_t i = 0; i < stream_count; ++i) {
    if (reader.RemainingBytes() < 8) Throw::StreamHeaderTooSmall();
    StreamHeader header;
    header.offset = reader.ReadUInt32();
    header.size = reader.ReadInt32();
    header.stream = RecogniseStream(reader.ReadUtf8NullTerminatedBytes().AsSpan());
    // Names are padded to a 4-byte boundary counted from the root.
    const int32_t misalignment = reader.Offset() % 4;
    if (misalignment != 0) {
      if (reader.RemainingBytes() < 4 - misalignment) Throw::NotEnoughSpaceForStreamHeaderName();
      reader.SetOffset(reader.Offset() + 4 - misalignment);
    }
    if (reader.RemainingBytes() == 0) Throw::NotEnoughSpaceForStreamHeaderName();
    if (header.stream != KnownStream::kNone) headers.Add(header);
  }
  return headers;
}

MetadataReader::StreamBlocks MetadataReader::InitializeStreamReaders(std::span<const StreamHeader> headers) {
  StreamBlocks streams;
  const int64_t metadata_length = metadata_block_.Length();
  for (const StreamHeader& header : headers) {
    const KnownStream stream = header.stream;
    if (int64_t{header.offset} + header.size > metadata_length) FailSizeTest(stream);

    if (stream == KnownStream::kJtd) {
      // Its bytes are never read, so its range is not tested.
      has_jtd_stream_ = true;
      continue;
    }
    if (stream == KnownStream::kCompressedTables) stream_kind_ = MetadataStreamKind::Compressed;
    if (stream == KnownStream::kUncompressedTables) stream_kind_ = MetadataStreamKind::Uncompressed;

    // The range test: a negative size fails here with OutOfBounds.
    const MemoryBlock block = metadata_block_.GetMemoryBlockAt(static_cast<int32_t>(header.offset), header.size);
    switch (stream) {
      case KnownStream::kStrings:
        string_heap_ = tarvel::StringHeap(block);
        break;
      case KnownStream::kBlob:
        blob_heap_ = tarvel::BlobHeap(block);
        break;
      case KnownStream::kGuid:
        guid_heap_block_ = block;
        break;
      case KnownStream::kUserStrings:
        user_string_heap_block_ = block;
        break;
      case KnownStream::kPdb:
        streams.pdb = block;
        break;
      case KnownStream::kCompressedTables:
      case KnownStream::kUncompressedTables:
        streams.tables = block;
        break;
      case KnownStream::kJtd:
      case KnownStream::kNone:
        break;
    }
  }
  if (has_jtd_stream_ && stream_kind_ != MetadataStreamKind::Uncompressed) Throw::InvalidMetadataStreamFormat();
  return streams;
}

// --- Portable PDB stream

RowCounts MetadataReader::ReadStandalonePortablePdbStream(MemoryBlock pdb_stream, int32_t pdb_stream_offset) {
  BlobReader reader(pdb_stream);
  tarvel::DebugMetadataHeader header;
  header.PdbId = reader.ReadBytes(20);
  const uint32_t entry_point = reader.ReadUInt32();
  if (entry_point != 0 && ((entry_point & 0x7F000000) != 0x06000000 || (entry_point & 0x00FFFFFF) == 0))
    Throw::InvalidEntryPointToken(entry_point);
  header.EntryPointRow = static_cast<int32_t>(entry_point & 0x00FFFFFF);
  const uint64_t referenced_tables = reader.ReadUInt64();
  if ((referenced_tables & kNonTypeSystemTables) != 0) Throw::UnknownTables(referenced_tables);
  tarvel::RowCounts external_row_counts{};
  ReadMetadataTableRowCounts(reader, referenced_tables, external_row_counts);
  header.PdbStreamOffset = pdb_stream_offset;
  debug_metadata_header_ = std::move(header);
  return external_row_counts;
}

// --- Table stream (ECMA-335 II.24.2.6)

MetadataReader::TableHeader MetadataReader::ReadMetadataTableHeader(BlobReader& reader) {
  if (reader.RemainingBytes() < 24) Throw::MetadataTableHeaderTooSmall();
  TableHeader header;
  reader.ReadUInt32();  // Reserved
  reader.ReadByte();    // MajorVersion
  reader.ReadByte();    // MinorVersion
  header.heap_sizes = reader.ReadByte();
  reader.ReadByte();  // Reserved
  const uint64_t present_tables = reader.ReadUInt64();
  header.sorted_tables = reader.ReadUInt64();
  if ((present_tables & kRefusedTables) != 0) Throw::UnknownTables(present_tables);
  if (stream_kind_ == MetadataStreamKind::Compressed && (present_tables & kUncompressedOnlyTables) != 0) {
    Throw::IllegalTablesInCompressedMetadataStream();
  }
  header.tables_with_rows = ReadMetadataTableRowCounts(reader, present_tables, row_counts_);
  if ((header.heap_sizes & detail::kExtraData) != 0) reader.ReadUInt32();
  return header;
}

uint64_t MetadataReader::ReadMetadataTableRowCounts(BlobReader& reader, uint64_t present_tables,
                                                    tarvel::RowCounts& row_counts) {
  // The counts that fit in the bytes left are read from one tested span;
  // the first that does not fit fails, once those before it have passed
  // their own test.
  const int32_t fitting = std::min(std::popcount(present_tables), reader.RemainingBytes() / 4);
  const std::span<const uint8_t> stored = reader.GetMemoryBlockAt(0, fitting * 4).AsSpan();
  uint64_t tables_with_rows = 0;
  int32_t index = 0;
  // Only the set bits, lowest first: an image has a dozen or so tables.
  for (uint64_t remaining = present_tables; remaining != 0; remaining &= remaining - 1, ++index) {
    if (index == fitting) Throw::TableRowCountSpaceTooSmall();
    const uint32_t count = LoadLittleEndian32(stored.data() + static_cast<ptrdiff_t>(index) * 4);
    if (count > 0xFFFFFF) Throw::InvalidRowCount(count);
    const int table_number = std::countr_zero(remaining);
    row_counts[static_cast<size_t>(table_number)] = count;
    if (count != 0) tables_with_rows |= uint64_t{1} << table_number;
  }
  reader.SetOffset(reader.Offset() + fitting * 4);
  return tables_with_rows;
}

void MetadataReader::InitializeTableReaders(MemoryBlock tables_block, const TableHeader& header,
                                            const tarvel::RowCounts* external_row_counts) {
  const uint8_t heap_sizes = header.heap_sizes;
  const uint64_t tables_with_rows = header.tables_with_rows;
  std::optional<tarvel::RowCounts> combined_storage;
  if (external_row_counts != nullptr) {
    combined_storage = detail::CombineRowCounts(row_counts_, *external_row_counts, kFirstDebugTable);
  }
  const tarvel::RowCounts& combined_row_counts = combined_storage ? *combined_storage : row_counts_;
  // The readers start with the geometries of small images (made once); the
  // others have theirs worked out here, once for all tables.
  if (!detail::HasOnlySmallIndexes(heap_sizes, has_jtd_stream_, row_counts_, combined_row_counts)) {
    const detail::TableGeometries geometries = detail::ComputeTableGeometries(
        detail::WidthRules(heap_sizes, has_jtd_stream_, row_counts_, combined_row_counts));
    for (size_t table = 0; table < tables_.size(); ++table) tables_[table].Reset(MemoryBlock(), 0, geometries[table]);
  }
  LayOutTables(tables_block, tables_with_rows);
}

void MetadataReader::LayOutTables(MemoryBlock tables_block, uint64_t tables_with_rows) {
  // In table-number order, visiting only the tables with rows (a dozen or
  // so of the 56); the others take no space.
  int32_t offset = 0;
  int next_table = 0;
  for (uint64_t remaining = tables_with_rows; remaining != 0; remaining &= remaining - 1) {
    const int table_number = std::countr_zero(remaining);
    PlaceEmptyTables(next_table, table_number, tables_block.GetMemoryBlockAt(offset, 0));
    LayOutTable(table_number, tables_block, offset);
    next_table = table_number + 1;
  }
  PlaceEmptyTables(next_table, kLastDebugTable + 1, tables_block.GetMemoryBlockAt(offset, 0));
  // Bytes after the last table are ignored.
}

void MetadataReader::PlaceEmptyTables(int first, int end, MemoryBlock place) {
  // Nothing to test: no rows fit at any offset up to the block's end, and
  // no rows are in order.
  for (int table_number = first; table_number < end; ++table_number) {
    // The numbers between the two groups have no table: their readers stay empty.
    if (table_number > kLastTypeSystemTable && table_number < kFirstDebugTable) continue;
    tables_[static_cast<size_t>(table_number)].Place(place, 0);
  }
}

void MetadataReader::LayOutTable(int table_number, MemoryBlock tables_block, int32_t& offset) {
  TableReader& table = tables_[static_cast<size_t>(table_number)];
  const uint32_t stored_rows = row_counts_[static_cast<size_t>(table_number)];
  const int32_t row_size = table.RowSize();
  // At most 0xFFFFFF rows of at most 28 bytes: no overflow, and the size
  // fits in 31 bits. The block's own 64-bit bounds test is the layout's.
  const uint32_t size = stored_rows * static_cast<uint32_t>(row_size);
  const MemoryBlock block = tables_block.GetMemoryBlockAt(offset, static_cast<int32_t>(size));

  auto number_of_rows = static_cast<int32_t>(stored_rows);
  if (table_number == TableNumber(TableIndex::Assembly)) number_of_rows = std::min(number_of_rows, 1);
  if (table_number == TableNumber(TableIndex::EncLog) && stream_kind_ == MetadataStreamKind::Compressed) {
    number_of_rows = 0;
  }
  table.Place(block, number_of_rows);

  const TableDescription& layout = GetTableDescription(table_number);
  const bool declared_sorted = (sorted_tables_ & (uint64_t{1} << table_number)) != 0;
  switch (layout.sort) {
    case SortRule::kTested:
      if (!declared_sorted && !IsOrderedByReferenceAscending(table, layout.sort_column))
        Throw::TableNotSorted(layout.name);
      break;
    case SortRule::kPointerTable:
      if (!declared_sorted && !IsOrderedByReferenceAscending(table, layout.sort_column)) {
        // CustomAttribute is the only table of this rule, and presents all
        // its stored rows.
        custom_attribute_pointer_table_ = BuildPtrTable(table, layout.sort_column);
        table.SetPointerTable(custom_attribute_pointer_table_);
      }
      break;
    case SortRule::kDeclared:
      if (!declared_sorted) Throw::TableNotSorted(layout.name);  // it has rows
      break;
    case SortRule::kNone:
    case SortRule::kAlwaysEmpty:
      break;
  }
  offset += static_cast<int32_t>(size);
}

int32_t MetadataReader::FindMscorlibAssemblyRefNoProjection() const {
  const AssemblyRefTableReader assembly_refs = AssemblyRefTable();
  for (int32_t row = 1; row <= assembly_refs.NumberOfRows(); ++row) {
    if (string_heap_.EqualsRaw(assembly_refs.GetName(row), "mscorlib")) return row;
  }
  Throw::MissingMscorlibReference();
}

uint8_t MetadataReader::ProjectedMemberRefTreatment(int32_t member_ref_row) const {
  return WindowsRuntimeProjection(*this).CalculateMemberRefTreatment(member_ref_row);
}

uint32_t MetadataReader::ProjectedTypeRefTreatmentAndRowId(int32_t type_ref_row) const {
  return WindowsRuntimeProjection(*this).CalculateTypeRefTreatmentAndRowId(type_ref_row);
}

// --- Rows and handles

CustomAttributeHandleCollection MetadataReader::CustomAttributes() const {
  CheckNoPageLost();
  return CustomAttributeHandleCollection(CustomAttributeTable(), 1, CustomAttributeTable().NumberOfRows());
}

CustomAttributeHandleCollection MetadataReader::GetCustomAttributes(EntityHandle parent) const {
  int32_t first = 0;
  int32_t last = 0;
  CheckedRead([&] {
    CustomAttributeTable().GetAttributeRange(parent, first, last);
    return 0;
  });
  return CustomAttributeHandleCollection(CustomAttributeTable(), first, last);
}

std::u16string MetadataReader::GetString(StringHandle handle) const {
  return CheckedRead([&] { return string_heap_.GetString(handle, *decoder_); });
}

std::vector<uint8_t> MetadataReader::GetBlobBytes(BlobHandle handle) const {
  return CheckedRead([&] { return blob_heap_.GetBytes(handle); });
}

void MetadataReader::CheckMappedPages() const {
  if (lost_pages_.IsSet()) Throw::UnexpectedStreamEnd();
}

AssemblyDefinition MetadataReader::GetAssemblyDefinition() const {
  CheckNoPageLost();
  if (!IsAssembly()) Throw::NotAnAssembly();
  return AssemblyDefinition(*this);
}

int32_t MetadataReader::GetDeclaringType(int32_t method_def_row) const {
  if (MethodPtrTable().NumberOfRows() > 0) method_def_row = MethodPtrTable().GetRowIdForMethodDefRow(method_def_row);
  return TypeDefTable().FindTypeContainingMethod(method_def_row, GetTable(TableIndex::MethodDef).NumberOfRows());
}

TypeDefinitionHandle MetadataReader::GetDeclaringType(MethodDefinitionHandle method) const {
  return TypeDefinitionHandle::FromRowId(GetDeclaringType(method.RowId()));
}

EntityHandle CustomAttribute::Parent() const {
  return CustomAttributeTableReader(reader_->StoredTable(TableIndex::CustomAttribute)).GetParent(RowId());
}

BlobHandle CustomAttribute::Value() const {
  const CustomAttributeTableReader table(reader_->StoredTable(TableIndex::CustomAttribute));
  if (Treatment() == 0) return table.GetValue(RowId());
  const CustomAttributeValueTreatment treatment =
      WindowsRuntimeProjection(*reader_).CalculateCustomAttributeValueTreatment(RowId());
  if (treatment == CustomAttributeValueTreatment::Untreated) return table.GetValue(RowId());
  return GetProjectedValue(treatment);
}

StringHandle MemberReference::Name() const {
  return MemberRefTableReader(reader_->StoredTable(TableIndex::MemberRef)).GetName(RowId());
}

StringHandle TypeReference::ProjectedName() const {
  const int32_t index = static_cast<int32_t>(treatment_and_row_id_ & 0xFFFFFF);
  return StringHandle::FromVirtualIndex(
      WindowsRuntimeProjection::ProjectedTypeTable().rows[static_cast<size_t>(index)].projected_name);
}

StringHandle TypeReference::Namespace() const {
  return TypeRefTableReader(reader_->StoredTable(TableIndex::TypeRef)).GetNamespace(RowId());
}

EntityHandle TypeReference::ResolutionScope() const {
  return TypeRefTableReader(reader_->StoredTable(TableIndex::TypeRef)).GetResolutionScope(RowId());
}

Version AssemblyDefinition::GetVersion() const {
  return reader_->CheckedRead([&] { return reader_->AssemblyTable().GetVersion(); });
}

BlobHandle AssemblyDefinition::GetPublicKey() const {
  return reader_->CheckedRead([&] { return reader_->AssemblyTable().GetPublicKey(); });
}

}  // namespace tarvel

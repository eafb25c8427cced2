#pragma once

// Reads the ECMA-335 metadata of one image (Partition II, chapter 24): the
// metadata root and streams, the heaps, the table stream and its rows. The
// reader borrows the metadata bytes; their owner must outlive it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileMapping.h"
#include "reader/metadata/Handles.h"
#include "reader/metadata/Heaps.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/metadata/MetadataThrow.h"
#include "reader/metadata/TableLayout.h"
#include "reader/metadata/TableReader.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

class BlobReader;
class MetadataStringDecoder;
class PEReader;

// How a type reference of Windows Runtime metadata is presented (see
// TypeReference); always Untreated for metadata of kind Cli.
enum class TypeRefTreatment : uint8_t {
  Untreated = 0,
  DelegateBase = 1,   // System.MulticastDelegate
  AttributeBase = 2,  // System.Attribute
  ProjectedType = 3,  // bits 0-23 index the projected-type table
};

// How the value of a custom attribute of Windows Runtime metadata is
// presented: as stored, or as the AttributeUsage value the projection makes
// for an attribute type's Windows Runtime AttributeUsageAttribute.
enum class CustomAttributeValueTreatment : uint8_t {
  Untreated = 0,        // as stored
  SingleUse = 1,        // a type without AllowMultipleAttribute: one use allowed
  MultipleUse = 2,      // a type with AllowMultipleAttribute: many uses allowed
  VersionUsage = 3,     // VersionAttribute: many uses, constructors and properties too
  DeprecatedUsage = 4,  // DeprecatedAttribute: many uses, constructors and properties too
};

namespace detail {

// Custom attributes of Windows Runtime metadata: the value treatment is
// worked out when the value is asked for.
inline constexpr uint8_t kCustomAttributeTreatmentDeferred = 1;

// A treatment-and-row value: the row (or, for a projected type, its index in
// the projected-type table) in bits 0-23 and the treatment in bits 24-31.
inline constexpr uint32_t TreatmentAndRowId(uint8_t treatment, int32_t row_or_index) {
  return uint32_t{treatment} << 24 | (static_cast<uint32_t>(row_or_index) & 0xFFFFFF);
}

}  // namespace detail

// How a MetadataReader presents the metadata: as stored, or with the
// Windows Runtime projection (ProjectWinRT).
enum class MetadataReaderOptions : int32_t { None = 0, ProjectWinRT = 1 };

// The table stream's form: "#~" (compressed) or "#-" (uncompressed).
enum class MetadataStreamKind : int32_t { None = 0, Compressed = 1, Uncompressed = 2 };

// The header of a "#Pdb" stream (Portable PDB).
struct DebugMetadataHeader {
  // The PDB id: 20 bytes.
  std::vector<uint8_t> PdbId;
  // The entry point's MethodDef row, or 0.
  int32_t EntryPointRow = 0;
  // Where the "#Pdb" stream starts in the metadata.
  int32_t PdbStreamOffset = 0;
};

class MetadataReader;

// A custom attribute as the reader presents it. Carries the row and, in
// bits 24-31, the Windows Runtime treatment (0 for Cli metadata).
class CustomAttribute {
 public:
  // The attribute of this row and treatment, read through `reader`.
  CustomAttribute(const MetadataReader& reader, uint32_t treatment_and_row_id)
      : reader_(&reader), treatment_and_row_id_(treatment_and_row_id) {}
  // Raise BadImageFormatException for a malformed row.
  EntityHandle Constructor() const;
  // The Parent column.
  EntityHandle Parent() const;
  // The stored value, or under treatment 1 the projected value of a Windows
  // Runtime AttributeUsageAttribute.
  BlobHandle Value() const;

  // The value as an attribute-usage template whose targets are the stored
  // ones projected; the stored value when it is not a prolog and one 32-bit
  // argument; the null handle for Untreated. Raises BadImageFormatException
  // for a malformed row or value.
  BlobHandle GetProjectedValue(CustomAttributeValueTreatment treatment) const;
  // Windows Runtime attribute targets to the platform's 16-bit ones.
  static uint16_t ProjectAttributeTargetValue(uint32_t targets);

  // The row number.
  int32_t RowId() const { return static_cast<int32_t>(treatment_and_row_id_ & 0xFFFFFF); }
  // The Windows Runtime treatment (0 for none).
  uint8_t Treatment() const { return static_cast<uint8_t>(treatment_and_row_id_ >> 24); }

 private:
  const MetadataReader* reader_;
  uint32_t treatment_and_row_id_;
};

// A member reference (MemberRef row) as the reader presents it.
class MemberReference {
 public:
  // The member reference of this row and treatment, read through `reader`.
  MemberReference(const MetadataReader& reader, uint32_t treatment_and_row_id)
      : reader_(&reader), treatment_and_row_id_(treatment_and_row_id) {}
  // The Class column; raises BadImageFormatException for a malformed row.
  EntityHandle Parent() const;
  // The Name column.
  StringHandle Name() const;

  // The row number.
  int32_t RowId() const { return static_cast<int32_t>(treatment_and_row_id_ & 0xFFFFFF); }
  // The Windows Runtime treatment (0 for none).
  uint8_t Treatment() const { return static_cast<uint8_t>(treatment_and_row_id_ >> 24); }

 private:
  const MetadataReader* reader_;
  uint32_t treatment_and_row_id_;
};

// A type reference as the reader presents it. Under ProjectedType bits 0-23
// of the treatment-and-row value index the projected-type table, so the
// TypeRef row is kept beside it for the columns read as stored.
class TypeReference {
 public:
  // The type reference of `handle`'s row under this treatment, read through
  // `reader`.
  TypeReference(const MetadataReader& reader, uint32_t treatment_and_row_id, TypeReferenceHandle handle)
      : reader_(&reader), treatment_and_row_id_(treatment_and_row_id), row_id_(handle.RowId()) {}
  // The TypeName column, or the Virtual handle of a projected type's
  // projected name. Raise BadImageFormatException for a malformed row.
  StringHandle Name() const;
  // The stored TypeNamespace and ResolutionScope, whatever the treatment.
  StringHandle Namespace() const;
  // The stored ResolutionScope.
  EntityHandle ResolutionScope() const;

  // The TypeRef row number.
  int32_t RowId() const { return row_id_; }
  // The Windows Runtime treatment.
  TypeRefTreatment Treatment() const { return static_cast<TypeRefTreatment>(treatment_and_row_id_ >> 24); }
  // The treatment in bits 24-31 and, below, the row or projected-type index.
  uint32_t TreatmentAndRowId() const { return treatment_and_row_id_; }

 private:
  StringHandle ProjectedName() const;

  const MetadataReader* reader_;
  uint32_t treatment_and_row_id_;
  int32_t row_id_;
};

// The Assembly row of an assembly's metadata.
class AssemblyDefinition {
 public:
  // The Assembly row of `reader`'s metadata.
  explicit AssemblyDefinition(const MetadataReader& reader) : reader_(&reader) {}
  // Raises BadImageFormatException when row 1 lies beyond the table.
  Version GetVersion() const;
  // The PublicKey column of row 1; raises as GetVersion does.
  BlobHandle GetPublicKey() const;

 private:
  const MetadataReader* reader_;
};

// The custom attributes of the whole image in the reader's order: positions
// 1..N, mapped through the CustomAttribute pointer table when there is one.
class CustomAttributeHandleCollection {
 public:
  // Walks the handles in order.
  class Iterator {
   public:
    // The handles walked.
    using value_type = CustomAttributeHandle;
    // A distance between positions.
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    // At `position` of the table.
    Iterator(CustomAttributeTableReader table, int32_t position) : table_(table), position_(position) {}
    // The handle at the position.
    CustomAttributeHandle operator*() const {
      return CustomAttributeHandle::FromRowId(table_->RowAtPosition(position_));
    }
    // To the next position.
    Iterator& operator++() {
      ++position_;
      return *this;
    }
    // To the next position; the one before.
    Iterator operator++(int) {
      Iterator previous = *this;
      ++position_;
      return previous;
    }
    // Whether both stand at the same position.
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }

   private:
    std::optional<CustomAttributeTableReader> table_;
    int32_t position_ = 0;
  };

  // Positions `first` to `last` of the table.
  CustomAttributeHandleCollection(CustomAttributeTableReader table, int32_t first, int32_t last)
      : table_(table), first_(first), last_(last) {}
  // The number of attributes.
  int32_t Count() const { return last_ - first_ + 1; }
  // The first position.
  Iterator begin() const { return Iterator(table_, first_); }
  // Past the last position.
  Iterator end() const { return Iterator(table_, last_ + 1); }

 private:
  CustomAttributeTableReader table_;
  int32_t first_;
  int32_t last_;
};

// Reads the ECMA-335 metadata of one image (see the top of this header).
class MetadataReader {
 public:
  // Reads and tests the metadata root, the streams and the tables. Raises
  // BadImageFormatException for malformed metadata, OverflowException for a
  // negative stream count, and the argument kinds for bad arguments.
  //
  // Bytes that a mapped view holds (a PEReader's metadata block over a
  // large file) can lose their pages while they are read: the file was cut
  // short, and a lost page reads as zeros (platform/FileMapping.h). The
  // reader then fails with IOException "Unexpected stream end." itself, at
  // its checkpoints (CheckNoPageLost): the end of construction; the way
  // out of GetString, StringEquals, GetBlobBytes, VersionString and the
  // AssemblyDefinition reads; the way into GetTable, the named table
  // readers, the heaps, GetAssemblyDefinition, CustomAttributes and
  // GetCustomAttributes. A read through a view handed out before (a table
  // reader, a heap, a CustomAttribute, MemberReference or TypeReference)
  // that met a lost page fails at the reader's next checkpoint; a failure
  // that zeros caused at a checkpoint's own reads is raised as the lost
  // page's.
  MetadataReader(const uint8_t* metadata, int32_t length, MetadataReaderOptions options,
                 const MetadataStringDecoder* decoder = nullptr, const PEReader* owner = nullptr);
  // The same over a view of the metadata, such as PEReader::GetMetadataContent
  // gives: a view whose bytes are read as they are first reached keeps doing
  // so, and such a read that fails (IOException "Unexpected stream end.")
  // fails the reader's call that made it. The view's Pointer must not be
  // null.
  MetadataReader(MemoryBlock metadata, MetadataReaderOptions options, const MetadataStringDecoder* decoder = nullptr,
                 const PEReader* owner = nullptr);
  MetadataReader(const MetadataReader&) = delete;
  MetadataReader& operator=(const MetadataReader&) = delete;

  // Cli metadata, or one of the Windows Runtime kinds.
  MetadataKind Kind() const { return kind_; }
  // The Version field's text, decoded on each call (construction keeps its
  // bytes only).
  std::u16string VersionString() const;
  // The table stream's form.
  MetadataStreamKind StreamKind() const { return stream_kind_; }
  // Whether the metadata has a "#JTD" stream (all indexes 4 bytes).
  bool HasJtdStream() const { return has_jtd_stream_; }
  // The "#Pdb" stream's header of a Portable PDB; none otherwise.
  const std::optional<tarvel::DebugMetadataHeader>& DebugMetadataHeader() const { return debug_metadata_header_; }
  // The AssemblyRef row of mscorlib that the projection uses, or 0.
  int32_t MscorlibRefRow() const { return mscorlib_ref_row_; }
  // The PE reader that owns the metadata bytes when GetMetadataReader made
  // this reader (none otherwise); it must outlive this reader.
  const PEReader* Owner() const { return owner_; }
  // The decoder of #Strings text.
  const MetadataStringDecoder& Decoder() const { return *decoder_; }

  // The #Strings heap.
  const tarvel::StringHeap& StringHeap() const {
    CheckNoPageLost();
    return string_heap_;
  }
  // The #Blob heap.
  const tarvel::BlobHeap& BlobHeap() const {
    CheckNoPageLost();
    return blob_heap_;
  }
  // The #GUID heap's bytes.
  const MemoryBlock& GuidHeapBlock() const {
    CheckNoPageLost();
    return guid_heap_block_;
  }
  // The #US heap's bytes.
  const MemoryBlock& UserStringHeapBlock() const {
    CheckNoPageLost();
    return user_string_heap_block_;
  }

  // Row counts as stored in the table stream.
  const tarvel::RowCounts& RowCounts() const { return row_counts_; }
  // The rows of `table`.
  const TableReader& GetTable(TableIndex table) const {
    CheckNoPageLost();
    return tables_[static_cast<size_t>(table)];
  }

  // The TypeRef table.
  TypeRefTableReader TypeRefTable() const { return TypeRefTableReader(GetTable(TableIndex::TypeRef)); }
  // The TypeDef table.
  TypeDefTableReader TypeDefTable() const { return TypeDefTableReader(GetTable(TableIndex::TypeDef)); }
  // The MemberRef table.
  MemberRefTableReader MemberRefTable() const { return MemberRefTableReader(GetTable(TableIndex::MemberRef)); }
  // The CustomAttribute table.
  CustomAttributeTableReader CustomAttributeTable() const {
    return CustomAttributeTableReader(GetTable(TableIndex::CustomAttribute));
  }
  // The AssemblyRef table.
  AssemblyRefTableReader AssemblyRefTable() const { return AssemblyRefTableReader(GetTable(TableIndex::AssemblyRef)); }

  // Every custom attribute of the image, in the reader's order.
  CustomAttributeHandleCollection CustomAttributes() const;
  // The attributes of one parent, in the reader's order.
  CustomAttributeHandleCollection GetCustomAttributes(EntityHandle parent) const;

  CustomAttribute GetCustomAttribute(CustomAttributeHandle handle) const;
  MemberReference GetMemberReference(MemberReferenceHandle handle) const;
  // The type reference of the row, projected when the reader projects.
  TypeReference GetTypeReference(TypeReferenceHandle handle) const;

  // Raises OutOfBounds when the offset lies beyond the heap.
  std::u16string GetString(StringHandle handle) const;
  // Whether GetString(handle) gives `ascii_text` (ASCII, no 0x00); for the
  // usual plain handle without making the text.
  bool StringEquals(StringHandle handle, std::string_view ascii_text) const {
    const bool equal = string_heap_.Equals(handle, ascii_text, *decoder_);
    CheckNoPageLost();
    return equal;
  }
  // A copy of the blob's bytes; raises OutOfBounds as GetMemoryBlock does.
  std::vector<uint8_t> GetBlobBytes(BlobHandle handle) const;

  // Whether the metadata has an Assembly row, that is, represents an assembly.
  bool IsAssembly() const { return AssemblyTable().NumberOfRows() == 1; }
  // Raises InvalidOperationException kNotAnAssemblyMessage unless IsAssembly().
  AssemblyDefinition GetAssemblyDefinition() const;
  // The TypeDef row that declares the method, or 0.
  int32_t GetDeclaringType(int32_t method_def_row) const;
  // The same for a method handle.
  TypeDefinitionHandle GetDeclaringType(MethodDefinitionHandle method) const;

  // IOException "Unexpected stream end." when a page of the metadata bytes
  // was lost and read as zeros since the reader was made; bytes that no
  // mapped view holds never fail. Every read the caller made before is
  // covered. Costs a test of a pointer for bytes that are no mapped view.
  void CheckNoPageLost() const {
    if (lost_pages_.WatchesView()) [[unlikely]]
      CheckMappedPages();
  }

 private:
  friend class AssemblyDefinition;
  friend class CustomAttribute;
  friend class MemberReference;
  friend class TypeReference;

  // CheckNoPageLost for bytes that a mapped view holds.
  [[gnu::cold]] void CheckMappedPages() const;
  // The table's reader without a checkpoint, for the views the reader
  // hands out (CustomAttribute, MemberReference, TypeReference): what is
  // read through them is covered by the reader's next checkpoint.
  const TableReader& StoredTable(TableIndex table) const { return tables_[static_cast<size_t>(table)]; }

  // What `read` gives, checked for a lost page on the way out, and its
  // failure too: a failure that zeros of a lost page caused is the lost
  // page's, raised in its place.
  template <typename Read>
  auto CheckedRead(Read read) const {
    try {
      auto value = read();
      CheckNoPageLost();
      return value;
    } catch (...) {
      CheckNoPageLost();
      throw;
    }
  }

 private:
  // The metadata layer's own readers of these tables reach them here.
  friend class WindowsRuntimeProjection;

  MethodPtrTableReader MethodPtrTable() const { return MethodPtrTableReader(GetTable(TableIndex::MethodPtr)); }
  TypeSpecTableReader TypeSpecTable() const { return TypeSpecTableReader(GetTable(TableIndex::TypeSpec)); }
  AssemblyTableReader AssemblyTable() const { return AssemblyTableReader(GetTable(TableIndex::Assembly)); }

  // The streams the reader knows, by their names.
  enum class KnownStream : uint8_t {
    kNone,
    kStrings,
    kBlob,
    kGuid,
    kUserStrings,
    kCompressedTables,
    kUncompressedTables,
    kJtd,
    kPdb
  };
  struct StreamHeader {
    uint32_t offset = 0;
    int32_t size = 0;
    KnownStream stream = KnownStream::kNone;  // recognised from the name as it is read
  };
  // The headers of known streams in file order; the others are skipped
  // untested, so they are not kept. Images hold five or six, so the first
  // few live in the list itself; more move to the heap and grow with the
  // headers read, never with the declared count.
  class StreamHeaderList {
   public:
    void Add(const StreamHeader& header);
    std::span<const StreamHeader> Headers() const;

   private:
    static constexpr size_t kInlineCount = 8;
    std::array<StreamHeader, kInlineCount> inline_headers_;
    size_t inline_count_ = 0;
    std::vector<StreamHeader> spilled_headers_;  // all of them, once there are more
  };
  struct TableHeader {
    uint8_t heap_sizes = 0;
    uint64_t sorted_tables = 0;
    uint64_t tables_with_rows = 0;  // the present tables whose count is not 0
  };
  struct StreamBlocks {
    MemoryBlock tables;
    MemoryBlock pdb;
  };

  void ReadMetadataHeader(BlobReader& reader);
  MetadataKind GetMetadataKind(MemoryBlock version_text) const;
  static StreamHeaderList ReadStreamHeaders(BlobReader& reader);
  static KnownStream RecogniseStream(std::span<const uint8_t> name);
  [[noreturn]] static void FailSizeTest(KnownStream stream);
  StreamBlocks InitializeStreamReaders(std::span<const StreamHeader> headers);
  tarvel::RowCounts ReadStandalonePortablePdbStream(MemoryBlock pdb_stream, int32_t pdb_stream_offset);
  // Stores the row counts in the reader as it reads them.
  TableHeader ReadMetadataTableHeader(BlobReader& reader);
  // Writes the counts of the tables in `present_tables` into `row_counts`,
  // whose other counts stay 0; gives the tables whose count is not 0.
  static uint64_t ReadMetadataTableRowCounts(BlobReader& reader, uint64_t present_tables,
                                             tarvel::RowCounts& row_counts);
  // Takes the heap sizes and the tables with rows from `header`.
  void InitializeTableReaders(MemoryBlock tables_block, const TableHeader& header,
                              const tarvel::RowCounts* external_row_counts);
  // Lays out the rows of every table, each with the geometry its reader holds.
  void LayOutTables(MemoryBlock tables_block, uint64_t tables_with_rows);
  // The tables numbered from `first` up to `end` have no rows: each lies at
  // `place`, where the next table with rows begins.
  void PlaceEmptyTables(int first, int end, MemoryBlock place);
  // A table with rows: its bounds test, its rows and its sort rule.
  void LayOutTable(int table_number, MemoryBlock tables_block, int32_t& offset);
  int32_t FindMscorlibAssemblyRefNoProjection() const;
  // The Windows Runtime projection's treatments, out of line
  // (WindowsRuntimeProjection), for metadata not of kind Cli.
  uint8_t ProjectedMemberRefTreatment(int32_t member_ref_row) const;
  uint32_t ProjectedTypeRefTreatmentAndRowId(int32_t type_ref_row) const;

  MemoryBlock metadata_block_;
  platform::LostPageMark lost_pages_;  // of the mapped view that holds the bytes, if one does
  const PEReader* owner_ = nullptr;
  MetadataReaderOptions options_ = MetadataReaderOptions::None;
  const MetadataStringDecoder* decoder_ = nullptr;

  MemoryBlock version_text_;  // the Version field up to its first 0x00
  MetadataKind kind_ = MetadataKind::Cli;
  MetadataStreamKind stream_kind_ = MetadataStreamKind::None;
  bool has_jtd_stream_ = false;
  tarvel::StringHeap string_heap_;
  tarvel::BlobHeap blob_heap_;
  MemoryBlock guid_heap_block_;
  MemoryBlock user_string_heap_block_;
  std::optional<tarvel::DebugMetadataHeader> debug_metadata_header_;

  tarvel::RowCounts row_counts_{};
  uint64_t sorted_tables_ = 0;
  // Start as the readers of an image with only small indexes: most images
  // then lay out only the rows of their tables, not the geometries.
  std::array<TableReader, kTableCount> tables_ = detail::SmallIndexTableReaders();
  // Viewed by the CustomAttribute reader when that table is not sorted.
  std::vector<int32_t> custom_attribute_pointer_table_;
  int32_t mscorlib_ref_row_ = 0;
};

// Inline for the attribute walk, which looks at every row's constructor.
inline CustomAttribute MetadataReader::GetCustomAttribute(CustomAttributeHandle handle) const {
  const uint8_t treatment = kind_ == MetadataKind::Cli ? 0 : detail::kCustomAttributeTreatmentDeferred;
  return CustomAttribute(*this, detail::TreatmentAndRowId(treatment, handle.RowId()));
}

inline EntityHandle CustomAttribute::Constructor() const {
  return CustomAttributeTableReader(reader_->StoredTable(TableIndex::CustomAttribute)).GetConstructor(RowId());
}

// Inline with the rest of the walk's lookups: it asks them of every member
// reference it meets. The projection's work stays out of line.
inline MemberReference MetadataReader::GetMemberReference(MemberReferenceHandle handle) const {
  const uint8_t treatment = kind_ == MetadataKind::Cli ? 0 : ProjectedMemberRefTreatment(handle.RowId());
  return MemberReference(*this, detail::TreatmentAndRowId(treatment, handle.RowId()));
}

inline TypeReference MetadataReader::GetTypeReference(TypeReferenceHandle handle) const {
  const uint32_t treatment_and_row_id = kind_ == MetadataKind::Cli ? static_cast<uint32_t>(handle.RowId())
                                                                   : ProjectedTypeRefTreatmentAndRowId(handle.RowId());
  return TypeReference(*this, treatment_and_row_id, handle);
}

inline EntityHandle MemberReference::Parent() const {
  return MemberRefTableReader(reader_->StoredTable(TableIndex::MemberRef)).GetClass(RowId());
}

inline StringHandle TypeReference::Name() const {
  if (Treatment() == TypeRefTreatment::ProjectedType) return ProjectedName();
  return TypeRefTableReader(reader_->StoredTable(TableIndex::TypeRef)).GetName(RowId());
}

}  // namespace tarvel

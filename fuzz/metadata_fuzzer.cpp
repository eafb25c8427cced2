// The metadata reader alone over a metadata block (the input begins at the
// BSJB root), opened with Windows Runtime projection as the tool opens it.
// Reads everything the reader offers: every present table's rows and
// columns by their types, the heap entries they name, the custom-attribute,
// member-reference and type-reference views, the Windows Runtime treatments
// and projected values, and the attribute walk. Reads whose cost grows with
// the input are bounded, so that one input takes well under a second.
//
// Construction may fail with BadImageFormatException or, for a negative
// stream count, OverflowException: the tool reports both for the file. A
// read may fail with BadImageFormatException. Anything else is a finding.

#include <algorithm>
#include <memory>

#include "FuzzTarget.h"
#include "inspect/Inspection.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/WindowsRuntimeProjection.h"

namespace tarvel::fuzz {
namespace {

// Rows of each table read column by column, and rows given to the views
// whose reads walk other rows.
constexpr int32_t kRowsPerTable = 256;
constexpr int32_t kViewRows = 64;

int32_t Bounded(int32_t rows, int32_t limit) { return std::min(rows, limit); }

void ReadColumn(const MetadataReader& reader, const TableReader& table, const ColumnDescription& column, int32_t row,
                TableColumn index) {
  switch (column.type) {
    case ColumnType::kFixed:
      table.ReadFixed(row, index);
      break;
    case ColumnType::kString:
      reader.GetString(StringHandle::FromOffset(table.ReadHeapReference(row, index)));
      break;
    case ColumnType::kBlob:
      reader.GetBlobBytes(BlobHandle::FromOffset(table.ReadHeapReference(row, index)));
      break;
    case ColumnType::kGuid: {
      // 16-byte entries numbered from 1; an index whose entry would start
      // beyond INT32_MAX lies past any block.
      const int64_t start = (int64_t{table.ReadHeapReference(row, index)} - 1) * 16;
      if (start >= 0 && start <= INT32_MAX - 16) {
        reader.GuidHeapBlock().GetMemoryBlockAt(static_cast<int32_t>(start), 16);
      }
      break;
    }
    case ColumnType::kSimple:
    case ColumnType::kList:
    case ColumnType::kCombinedSimple:
      Require(table.ReadReference(row, index) <= 0xFFFFFF, "a row reference names a row number");
      break;
    case ColumnType::kCoded:
    case ColumnType::kCombinedCoded:
      DecodeCodedIndex(static_cast<CodedIndex>(column.argument), table.ReadTaggedReference(row, index));
      break;
  }
}

void ReadTables(const MetadataReader& reader) {
  for (int number = 0; number < kTableCount; ++number) {
    const TableDescription& description = GetTableDescription(number);
    const TableReader& table = reader.GetTable(static_cast<TableIndex>(number));
    if (description.column_count == 0) {
      Require(table.NumberOfRows() == 0, "only tables that exist have rows");
      continue;
    }
    const int32_t rows = Bounded(table.NumberOfRows(), kRowsPerTable);
    for (int32_t row = 1; row <= rows; ++row) {
      for (int32_t column = 0; column < description.column_count; ++column) {
        TolerateMalformed([&] {
          ReadColumn(reader, table, description.columns[static_cast<size_t>(column)], row, TableColumn{column});
        });
      }
    }
    // Past the last row every read fails.
    if (table.NumberOfRows() < 0xFFFFFF) {
      bool failed = false;
      try {
        table.ReadFixed(table.NumberOfRows() + 1, TableColumn{0});
      } catch (const BadImageFormatException&) {
        failed = true;
      }
      const int64_t needed = (int64_t{table.NumberOfRows()} + 1) * table.RowSize();
      Require(failed || table.Block().Length() >= needed, "no read past the stored rows");
    }
  }
}

void ReadTypeReference(const MetadataReader& reader, int32_t row) {
  const TypeReference type = reader.GetTypeReference(TypeReferenceHandle::FromRowId(row));
  TolerateMalformed([&] { reader.GetString(type.Name()); });
  TolerateMalformed([&] { reader.GetString(type.Namespace()); });
  TolerateMalformed([&] { type.ResolutionScope(); });
}

void ReadViews(const MetadataReader& reader) {
  const TypeRefTableReader type_refs = reader.TypeRefTable();
  for (int32_t row = 1; row <= Bounded(type_refs.NumberOfRows(), kViewRows); ++row) {
    TolerateMalformed([&] { ReadTypeReference(reader, row); });
    if (reader.Kind() != MetadataKind::Cli) {
      TolerateMalformed([&] {
        bool is_idisposable = false;
        WindowsRuntimeProjection(reader).GetProjectionIndexForTypeReference(row, is_idisposable);
      });
      TolerateMalformed([&] { WindowsRuntimeProjection(reader).GetSpecialTypeRefTreatment(row); });
    }
  }

  const MemberRefTableReader member_refs = reader.MemberRefTable();
  for (int32_t row = 1; row <= Bounded(member_refs.NumberOfRows(), kViewRows); ++row) {
    TolerateMalformed([&] {
      const MemberReference member = reader.GetMemberReference(MemberReferenceHandle::FromRowId(row));
      TolerateMalformed([&] { reader.GetString(member.Name()); });
      const EntityHandle parent = member.Parent();
      // The attribute walk converts only parents that are type references.
      if (parent.Kind() == TableIndex::TypeRef) ReadTypeReference(reader, parent.RowId());
    });
    if (reader.Kind() != MetadataKind::Cli) {
      TolerateMalformed([&] {
        bool is_idisposable = false;
        WindowsRuntimeProjection(reader).ImplementsRedirectedInterface(row, is_idisposable);
      });
    }
  }

  const TypeDefTableReader type_defs = reader.TypeDefTable();
  for (int32_t row = 1; row <= Bounded(type_defs.NumberOfRows(), kViewRows); ++row) {
    TolerateMalformed([&] {
      const TypeDefinitionHandle type = TypeDefinitionHandle::FromRowId(row);
      for (CustomAttributeHandle handle : reader.GetCustomAttributes(type)) {
        Require(handle.RowId() >= 1 && handle.RowId() <= reader.CustomAttributeTable().NumberOfRows(),
                "an attribute of the type is a row of the table");
      }
      if (reader.Kind() != MetadataKind::Cli) {
        WindowsRuntimeProjection(reader).HasAttribute(type, "Windows.Foundation.Metadata", "AllowMultipleAttribute");
      }
    });
  }
  const int32_t methods = reader.GetTable(TableIndex::MethodDef).NumberOfRows();
  for (int32_t row = 1; row <= Bounded(methods, kViewRows); ++row) {
    TolerateMalformed([&] {
      const int32_t type = reader.GetDeclaringType(row);
      Require(type >= 0 && type <= type_defs.NumberOfRows(), "a declaring type is a TypeDef row or 0");
    });
  }

  int32_t position = 0;
  for (CustomAttributeHandle handle : reader.CustomAttributes()) {
    if (++position > kViewRows) break;
    const CustomAttribute attribute = reader.GetCustomAttribute(handle);
    TolerateMalformed([&] { attribute.Parent(); });
    TolerateMalformed([&] { attribute.Constructor(); });
    TolerateMalformed([&] { reader.GetBlobBytes(attribute.Value()); });
    if (reader.Kind() != MetadataKind::Cli) {
      TolerateMalformed([&] {
        const CustomAttributeValueTreatment treatment =
            WindowsRuntimeProjection(reader).CalculateCustomAttributeValueTreatment(handle.RowId());
        reader.GetBlobBytes(attribute.GetProjectedValue(treatment));
      });
      TolerateMalformed([&] {
        WindowsRuntimeProjection::TypeNameHandles type_name;
        WindowsRuntimeProjection(reader).GetAttributeTypeNameRaw(handle.RowId(), type_name);
      });
    }
  }

  const AssemblyRefTableReader assembly_refs = reader.AssemblyRefTable();
  for (int32_t row = 1; row <= Bounded(assembly_refs.NumberOfRows(), kViewRows); ++row) {
    TolerateMalformed([&] { reader.GetString(assembly_refs.GetName(row)); });
  }
  if (reader.IsAssembly()) {
    TolerateMalformed([&] { reader.GetAssemblyDefinition().GetVersion(); });
    TolerateMalformed([&] { reader.GetBlobBytes(reader.GetAssemblyDefinition().GetPublicKey()); });
  }
}

void ReadMetadata(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return;
  std::unique_ptr<MetadataReader> reader;
  try {
    reader = std::make_unique<MetadataReader>(bytes.data(), static_cast<int32_t>(bytes.size()),
                                              MetadataReaderOptions::ProjectWinRT);
  } catch (const Exception& failure) {
    // A malformed block or a negative stream count: what the inspection
    // reports for the file. Any other failure is a finding.
    if (FindFileFault(failure) != nullptr) return;
    throw;
  }
  reader->VersionString();
  if (const std::optional<DebugMetadataHeader>& pdb = reader->DebugMetadataHeader()) {
    Require(pdb->PdbId.size() == 20, "a Portable PDB id has 20 bytes");
  }
  ReadTables(*reader);
  ReadViews(*reader);
  // The walk the inspection makes, over every attribute.
  TolerateMalformed([&] {
    FrameworkCache cache;
    GetTargetFramework(*reader, cache);
  });
}

}  // namespace
}  // namespace tarvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarvel::fuzz::RunInput([&] { tarvel::fuzz::ReadMetadata({data, size}); });
}

// Writes the fuzz targets' inputs that are made rather than found:
//
//   tarvel_make_fuzz_inputs seeds <tests/data> <out>
//     <out>/{inspect,metadata,pe}/: every sample file up to 64 KiB (and, for
//     the metadata target, its metadata block cut out, with Windows Runtime
//     and "#-" variants); <out>/built/{inspect,metadata,pe}/: seeds built
//     with the test builders for paths no sample reaches ("#Pdb", pointer
//     tables, projection, ...). fuzz/make_inputs.sh minimises them into
//     fuzz/corpus/.
//   tarvel_make_fuzz_inputs regressions <tests/data> <fuzz/regressions>
//     One input per bug class that readers of this format have had, named
//     after what it shows.
//
// The output is a function of the sources alone, so running it again
// rewrites the same bytes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/WindowsRuntimeProjection.h"
#include "reader/pe/MemoryBlock.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "support/ImageBuilder.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"

namespace tarvel::fuzz {
namespace {

using namespace ::tarvel::testing::tables;

namespace fs = std::filesystem;
using testing::BuiltMetadata;
using testing::ImageBuilder;
using testing::MetadataBuilder;
using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint32_t>>;

constexpr std::string_view kWinRT = "WindowsRuntime 1.4";
constexpr std::string_view kManagedWinRT = "WindowsRuntime 1.4;CLR v4.0.30319";
constexpr std::string_view kMetadataNamespace = "Windows.Foundation.Metadata";

void Write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put32(Bytes& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

// A TargetFrameworkAttribute value: prolog, the text, no named arguments.
Bytes FrameworkValue(std::string_view text) {
  Bytes value{0x01, 0x00, static_cast<uint8_t>(text.size())};
  value.insert(value.end(), text.begin(), text.end());
  value.insert(value.end(), {0x00, 0x00});
  return value;
}

// An image around the metadata, as the tool finds it in a file.
Bytes Image(const Bytes& metadata) { return ImageBuilder().Metadata(metadata).Build().bytes; }

// Metadata filled table by table; each adder returns the new row's number.
class Tables {
 public:
  explicit Tables(std::string_view version = "v4.0.30319") { builder_.Version(version); }

  MetadataBuilder& Builder() { return builder_; }
  uint32_t String(std::string_view text) { return static_cast<uint32_t>(builder_.AddString(text)); }
  uint32_t Blob(const Bytes& value) { return static_cast<uint32_t>(builder_.AddBlob(value)); }

  uint32_t Add(int table, std::vector<uint32_t> row) {
    rows_[table].push_back(std::move(row));
    return static_cast<uint32_t>(rows_[table].size());
  }
  uint32_t TypeRef(std::string_view namespace_name, std::string_view name, uint32_t scope = 0) {
    return Add(kTypeRef, {scope, String(name), String(namespace_name)});
  }
  uint32_t TypeDef(std::string_view namespace_name, std::string_view name, uint32_t flags = 0,
                   uint32_t method_list = 1) {
    return Add(kTypeDef, {flags, String(name), String(namespace_name), 0, 1, method_list});
  }
  uint32_t MemberRef(uint32_t parent) { return Add(kMemberRef, {parent, String(".ctor"), Blob({0x20, 0x00, 0x01})}); }
  uint32_t Assembly(std::string_view name) { return Add(kAssembly, {0x8004, 1, 2, 3, 4, 0, 0, String(name), 0}); }
  uint32_t AssemblyRef(std::string_view name) { return Add(kAssemblyRef, {4, 0, 0, 0, 0, 0, String(name), 0, 0}); }
  // Rows to be added in Parent order unless the table is meant unsorted.
  uint32_t CustomAttribute(uint32_t parent, uint32_t constructor, uint32_t value = 0) {
    return Add(kCustomAttribute, {parent, constructor, value});
  }
  // A TargetFrameworkAttribute of the text on the Assembly row.
  void TargetFramework(std::string_view text) {
    const uint32_t type = TypeRef("System.Runtime.Versioning", "TargetFrameworkAttribute");
    const uint32_t constructor = MemberRef(MemberRefParent(kParentTypeRef, type));
    CustomAttribute(HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(constructor), Blob(FrameworkValue(text)));
  }

  BuiltMetadata Build() {
    for (const auto& [table, rows] : rows_) builder_.Rows(table, rows);
    return builder_.Build();
  }

 private:
  MetadataBuilder builder_;
  std::map<int, Rows> rows_;
};

uint32_t OnType(uint32_t row) { return HasCustomAttribute(kTypeDefTag, row); }
uint32_t ByMemberRef(uint32_t row) { return ConstructorMemberRef(row); }

// --- Seeds built for paths that no sample file reaches ---------------------

// Windows Runtime attribute types with AttributeUsageAttribute applied: the
// plain one (single use), one that allows several (multiple use), and the
// Version and Deprecated attributes, whose targets are widened.
BuiltMetadata AttributeUsageProjection(std::string_view version) {
  Tables t(version);
  t.AssemblyRef("mscorlib");
  t.Assembly("Projection");
  const uint32_t usage = t.TypeRef(kMetadataNamespace, "AttributeUsageAttribute");
  const uint32_t allow_multiple = t.TypeRef(kMetadataNamespace, "AllowMultipleAttribute");
  const uint32_t usage_ctor = t.MemberRef(MemberRefParent(kParentTypeRef, usage));
  const uint32_t multiple_ctor = t.MemberRef(MemberRefParent(kParentTypeRef, allow_multiple));
  const uint32_t single = t.TypeDef("Sample", "SingleAttribute");
  const uint32_t multiple = t.TypeDef("Sample", "MultipleAttribute");
  const uint32_t version_type = t.TypeDef(kMetadataNamespace, "VersionAttribute");
  const uint32_t deprecated = t.TypeDef(kMetadataNamespace, "DeprecatedAttribute");
  const Bytes targets{0x01, 0x00, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00};  // prolog, every target bit
  const Bytes all_targets{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  t.CustomAttribute(OnType(single), ByMemberRef(usage_ctor), t.Blob(targets));
  t.CustomAttribute(OnType(multiple), ByMemberRef(usage_ctor), t.Blob(all_targets));
  t.CustomAttribute(OnType(multiple), ByMemberRef(multiple_ctor), 0);
  t.CustomAttribute(OnType(version_type), ByMemberRef(usage_ctor), t.Blob(targets));
  t.CustomAttribute(OnType(deprecated), ByMemberRef(usage_ctor), t.Blob({0x01, 0x00, 0x02}));  // not projected
  return t.Build();
}

// Type references to every projected type, to the two special base types,
// and member references of IClosable (the IDisposable treatment), direct and
// through a generic instantiation.
BuiltMetadata ProjectedTypeReferences(std::string_view version) {
  Tables t(version);
  t.AssemblyRef("mscorlib");
  t.Assembly("Projected");
  const ProjectedTypes& projected = WindowsRuntimeProjection::ProjectedTypeTable();
  uint32_t closable = 0;
  uint32_t iterable = 0;
  for (size_t i = 0; i < projected.names.size(); ++i) {
    const uint32_t row = t.TypeRef(projected.rows[i].winrt_namespace, projected.names[i]);
    if (projected.names[i] == "IClosable") closable = row;
    if (projected.names[i] == "IIterable`1") iterable = row;
  }
  t.TypeRef("System", "MulticastDelegate");
  t.TypeRef("System", "Attribute");
  t.TypeRef("Windows.Foundation", "NotProjected");
  t.MemberRef(MemberRefParent(kParentTypeRef, closable));
  // GENERICINST CLASS TypeDefOrRef(TypeRef iterable) 1 argument: string.
  const uint32_t instance = t.Add(kTypeSpec, {t.Blob({0x15, 0x12, static_cast<uint8_t>(iterable << 2 | 1), 1, 0x0E})});
  t.MemberRef(MemberRefParent(kParentTypeSpec, instance));
  t.TargetFramework(".NETCore,Version=v4.5");
  return t.Build();
}

// Pointer tables with rows in an uncompressed ("#-") table stream: methods,
// fields, parameters, events and properties reached through them.
BuiltMetadata PointerTables(bool jtd) {
  Tables t;
  if (jtd)
    t.Builder().Jtd();
  else
    t.Builder().TableStreamName("#-");
  t.Assembly("Pointers");
  t.Add(kTypeDef, {0, t.String("<Module>"), 0, 0, 1, 1});
  t.Add(kTypeDef, {0, t.String("First"), t.String("Sample"), 0, 1, 2});
  t.Add(kTypeDef, {0, t.String("Second"), t.String("Sample"), 0, 2, 4});
  for (uint32_t method : {3u, 1u, 4u, 2u}) t.Add(kMethodPtr, {method});
  for (int i = 0; i < 4; ++i) t.Add(kMethodDef, {0, 0, 0, t.String("M"), 0, 1});
  for (uint32_t field : {2u, 1u}) t.Add(kFieldPtr, {field});
  for (int i = 0; i < 2; ++i) t.Add(kField, {0, t.String("F"), 0});
  t.Add(kParamPtr, {1});
  t.Add(kParam, {0, 1, t.String("p")});
  t.Add(kEventMap, {2, 1});
  t.Add(kEventPtr, {1});
  t.Add(kEvent, {0, t.String("E"), 0});
  t.Add(kPropertyMap, {2, 1});
  t.Add(kPropertyPtr, {1});
  t.Add(kProperty, {0, t.String("P"), 0});
  t.Add(kEncLog, {0x06000001, 0});
  t.TargetFramework(".NETFramework,Version=v4.8");
  return t.Build();
}

// The adversary keys drive the pointer-table sort of an unsorted
// CustomAttribute table into its heap-sort fallback.
BuiltMetadata HeapSortFallback(const fs::path& data) {
  const Bytes keys = ReadFile(data / "generated/pointer-table-adversary.keys");
  Tables t;
  t.Assembly("Sorted");
  const uint32_t type = t.TypeRef("System", "ObsoleteAttribute");
  const uint32_t constructor = t.MemberRef(MemberRefParent(kParentTypeRef, type));
  const MemoryBlock key_block(keys.data(), static_cast<int32_t>(keys.size()));
  for (int32_t at = 0; at + 1 < key_block.Length(); at += 2) {
    t.CustomAttribute(key_block.PeekUInt16(at), ByMemberRef(constructor), 0);
  }
  // Types whose attribute ranges are searched through the pointer table.
  for (int i = 0; i < 64; ++i) t.TypeDef("Sample", "T");
  t.Builder().Sorted(0);
  return t.Build();
}

// A small unsorted CustomAttribute table: the sort's short partitions
// (insertion sort, two and three entries) and the range search through the
// pointer table.
BuiltMetadata SmallUnsortedAttributes() {
  Tables t;
  t.Assembly("Unsorted");
  const uint32_t type = t.TypeRef("System", "ObsoleteAttribute");
  const uint32_t constructor = t.MemberRef(MemberRefParent(kParentTypeRef, type));
  for (int i = 0; i < 8; ++i) t.TypeDef("Sample", "T");
  uint32_t key = 7;
  for (int i = 0; i < 40; ++i) {
    key = key * 1103515245u + 12345u;
    t.CustomAttribute(OnType(1 + (key >> 16) % 8), ByMemberRef(constructor), 0);
  }
  t.Builder().Sorted(0);
  return t.Build();
}

// Rows in tables that must be declared sorted (the Portable PDB tables) and
// in tables whose order is tested, with their sorted bits set.
BuiltMetadata DeclaredSorted() {
  Tables t;
  t.Builder().PdbStream(0x06000001, uint64_t{1} << kMethodDef, {{kMethodDef, 2}});
  t.Add(kDocument, {t.Blob({'/', 0}), 1, 0, 1});
  t.Builder().GuidHeapBytes(Bytes(32, 0x11));
  t.Add(kMethodDebugInformation, {1, 0});
  t.Add(kMethodDebugInformation, {1, 0});
  t.Add(kLocalScope, {1, 0, 1, 1, 0, 10});
  t.Add(kLocalScope, {2, 0, 1, 1, 0, 4});
  t.Add(kStateMachineMethod, {1, 2});
  t.Add(kCustomDebugInformation, {HasCustomAttribute(0, 1), 1, 0});
  t.Builder().Sorted(uint64_t{1} << kLocalScope | uint64_t{1} << kStateMachineMethod |
                     uint64_t{1} << kCustomDebugInformation);
  return t.Build();
}

BuiltMetadata TestedSortedTables(bool declared) {
  Tables t;
  t.Assembly("Tested");
  t.Add(kTypeDef, {0, t.String("<Module>"), 0, 0, 1, 1});
  t.Add(kTypeDef, {0, t.String("Outer"), t.String("Sample"), 0, 1, 1});
  t.Add(kTypeDef, {0, t.String("Inner"), 0, 0, 1, 1});
  t.Add(kInterfaceImpl, {2, 1 << 2 | 0});
  t.Add(kConstant, {8, 0, 1 << 2 | 0, t.Blob({1, 0, 0, 0})});
  t.Add(kField, {0, t.String("F"), 0});
  t.Add(kNestedClass, {3, 2});
  t.Add(kGenericParam, {0, 0, 2 << 1 | 0, t.String("T")});
  t.CustomAttribute(OnType(1), ByMemberRef(1), 0);
  t.CustomAttribute(OnType(2), ByMemberRef(1), 0);
  t.MemberRef(MemberRefParent(kParentTypeRef, t.TypeRef("System", "SerializableAttribute")));
  if (declared) t.Builder().Sorted(~uint64_t{0});
  return t.Build();
}

// Column widths that only many rows or the heap-size bits give: 4-byte
// heap indexes, and 4-byte coded indexes once a table they name has 2^11
// rows (HasCustomAttribute, with 5 tag bits).
BuiltMetadata WideIndexes() {
  Tables t;
  t.Assembly("Wide");
  t.Builder().HeapSizes(0x07).RowCount(kModuleRef, 2048);
  t.TargetFramework(".NETStandard,Version=v2.0");
  return t.Build();
}

// --- Seeds cut from and varied on the sample files --------------------------

// The image's metadata block, or nothing.
std::optional<Bytes> MetadataBlock(const Bytes& image) {
  try {
    PEReader reader(std::make_unique<ReadOnlyUnmanagedMemoryStream>(image.data(), static_cast<int32_t>(image.size())));
    if (!reader.HasMetadata()) return std::nullopt;
    const std::span<const uint8_t> block = reader.GetMetadataBlock().Content().AsSpan();
    return Bytes(block.begin(), block.end());
  } catch (const BadImageFormatException&) {
    return std::nullopt;
  }
}

// The metadata with another Version text; the stream offsets, which count
// from the root, move with the field. Nothing for a root too short.
std::optional<Bytes> WithVersion(const Bytes& metadata, std::string_view version) {
  try {
    const MemoryBlock block(metadata.data(), static_cast<int32_t>(metadata.size()));
    const int32_t old_length = static_cast<int32_t>(block.PeekUInt32(12));
    Bytes field(version.begin(), version.end());
    field.resize((field.size() + 4) & ~size_t{3}, 0);
    const int32_t delta = static_cast<int32_t>(field.size()) - old_length;
    const int32_t after = 16 + old_length;
    Bytes out(metadata.begin(), metadata.begin() + 12);
    Bytes length(4);
    Put32(length, 0, static_cast<uint32_t>(field.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), field.begin(), field.end());
    const size_t headers_at = out.size() + 4;
    out.insert(out.end(), metadata.begin() + after, metadata.end());
    const int32_t streams = block.PeekUInt16(after + 2);
    size_t at = headers_at;
    for (int32_t i = 0; i < streams; ++i) {
      const MemoryBlock moved(out.data(), static_cast<int32_t>(out.size()));
      Put32(out, at, static_cast<uint32_t>(static_cast<int32_t>(moved.PeekUInt32(static_cast<int32_t>(at))) + delta));
      size_t name_end = at + 8;
      while (moved.PeekByte(static_cast<int32_t>(name_end)) != 0) ++name_end;
      at = (name_end + 4) & ~size_t{3};
    }
    return out;
  } catch (const BadImageFormatException&) {
    return std::nullopt;
  }
}

// The metadata with its "#~" stream renamed "#-" (same length).
std::optional<Bytes> Uncompressed(Bytes metadata) {
  for (size_t i = 0; i + 3 < metadata.size(); ++i) {
    if (metadata[i] == '#' && metadata[i + 1] == '~' && metadata[i + 2] == 0) {
      metadata[i + 1] = '-';
      return metadata;
    }
  }
  return std::nullopt;
}

std::string SeedName(const fs::path& relative) {
  std::string name = relative.generic_string();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// Built seeds go to <out>/built/<target>/: they are merged whole, while
// the samples are cut to keep the corpus small.
void WriteSeed(const fs::path& out, const std::string& name, const Bytes& metadata) {
  Write(out / "built" / "metadata" / (name + ".meta"), metadata);
  const Bytes image = Image(metadata);
  Write(out / "built" / "inspect" / (name + ".dll"), image);
  Write(out / "built" / "pe" / (name + ".dll"), image);
}

constexpr size_t kLargestSample = 64 * 1024;

void MakeSeeds(const fs::path& data, const fs::path& out) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && extension != ".tsv" && extension != ".md" && extension != ".keys") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string name = SeedName(fs::relative(file, data));
    const Bytes bytes = ReadFile(file);
    // The checked-in corpus stays small; the unit tests read the larger
    // samples whole.
    if (bytes.size() > kLargestSample) continue;
    Write(out / "inspect" / name, bytes);
    Write(out / "pe" / name, bytes);
    const std::optional<Bytes> metadata = MetadataBlock(bytes);
    if (!metadata.has_value()) continue;
    Write(out / "metadata" / (name + ".meta"), *metadata);
    if (const std::optional<Bytes> winrt = WithVersion(*metadata, kWinRT)) {
      Write(out / "metadata" / (name + ".winrt.meta"), *winrt);
    }
    if (const std::optional<Bytes> managed = WithVersion(*metadata, kManagedWinRT)) {
      Write(out / "metadata" / (name + ".managed-winrt.meta"), *managed);
    }
    if (const std::optional<Bytes> uncompressed = Uncompressed(*metadata)) {
      Write(out / "metadata" / (name + ".uncompressed.meta"), *uncompressed);
    }
  }
  WriteSeed(out, "winrt-attribute-usage", AttributeUsageProjection(kWinRT).bytes);
  WriteSeed(out, "managed-winrt-attribute-usage", AttributeUsageProjection(kManagedWinRT).bytes);
  WriteSeed(out, "winrt-projected-type-references", ProjectedTypeReferences(kWinRT).bytes);
  WriteSeed(out, "managed-winrt-projected-type-references", ProjectedTypeReferences(kManagedWinRT).bytes);
  WriteSeed(out, "pointer-tables-uncompressed", PointerTables(false).bytes);
  WriteSeed(out, "pointer-tables-jtd", PointerTables(true).bytes);
  WriteSeed(out, "custom-attributes-heap-sort-fallback", HeapSortFallback(data).bytes);
  WriteSeed(out, "custom-attributes-unsorted-small", SmallUnsortedAttributes().bytes);
  WriteSeed(out, "portable-pdb-declared-sorted", DeclaredSorted().bytes);
  WriteSeed(out, "tested-sorted-tables", TestedSortedTables(false).bytes);
  WriteSeed(out, "tested-sorted-tables-declared", TestedSortedTables(true).bytes);
  WriteSeed(out, "wide-indexes", WideIndexes().bytes);
}

// --- Regression inputs, one per bug class ----------------------------------

BuiltMetadata PlainAssembly() {
  Tables t;
  t.Assembly("Plain");
  t.TargetFramework(".NETCoreApp,Version=v8.0");
  return t.Build();
}

void MakeRegressions(const fs::path& data, const fs::path& out) {
  const fs::path metadata_dir = out / "metadata";
  const fs::path inspect_dir = out / "inspect";
  const fs::path pe_dir = out / "pe";

  // A bounds check made before an addition that overflows: offset + size
  // wraps in 32 bits to a small value inside the block.
  {
    BuiltMetadata m = PlainAssembly();
    m.PatchUInt32(m.stream_header_offsets.at("#Strings"), 0xFFFFFFF0);
    m.PatchUInt32(m.stream_header_offsets.at("#Strings") + 4, 0x20);
    Write(metadata_dir / "stream-offset-plus-size-wraps-32-bits", m.bytes);
    Write(inspect_dir / "stream-offset-plus-size-wraps-32-bits", Image(m.bytes));
  }
  {
    testing::TestImage image = ImageBuilder().Metadata(PlainAssembly().bytes).Build();
    const size_t section = image.SectionHeaderOffset(image.cli_section_index);
    image.PatchUInt32(section + testing::layout::kSectionPointerToRawData, 0xFFFFFE00);
    Write(pe_dir / "section-raw-data-end-wraps-32-bits", image.bytes);
    Write(inspect_dir / "section-raw-data-end-wraps-32-bits", image.bytes);
  }
  {
    testing::TestImage image = ImageBuilder().Metadata(PlainAssembly().bytes).Build();
    image.PatchUInt32(image.cor_header_offset + testing::layout::kCorMetadataDirectory + 4, 0xFFFFFFF0);
    Write(pe_dir / "metadata-size-wraps-32-bits", image.bytes);
    Write(inspect_dir / "metadata-size-wraps-32-bits", image.bytes);
  }
  {
    testing::TestImage image = ImageBuilder().Metadata(PlainAssembly().bytes).Build();
    image.PatchUInt32(image.cor_header_offset + testing::layout::kCorMetadataDirectory, 0x7FFFFFF0);
    image.PatchUInt32(image.cor_header_offset + testing::layout::kCorMetadataDirectory + 4, 0x7FFFFFF0);
    Write(pe_dir / "metadata-rva-plus-size-past-int32", image.bytes);
  }
  // An object file (x64, one .text section, no .cormeta): no metadata, also
  // when it is prefetched, whose start would be one byte before the image.
  {
    Bytes object(20 + 40 + 16, 0);
    object[0] = 0x64;
    object[1] = 0x86;
    object[2] = 1;
    const std::string_view name = ".text";
    std::copy(name.begin(), name.end(), object.begin() + 20);
    object[20 + 16] = 16;
    object[20 + 20] = 60;
    Write(pe_dir / "object-file-without-cormeta", object);
  }

  // A negative size, which added to the offset as unsigned 32-bit values
  // wraps to a sum inside the block: the range test must be made in 64 bits.
  {
    BuiltMetadata m = PlainAssembly();
    m.PatchUInt32(m.stream_header_offsets.at("#Strings") + 4, 0xFFFFFFFF);
    Write(metadata_dir / "stream-size-negative", m.bytes);
    Write(inspect_dir / "stream-size-negative", Image(m.bytes));
    BuiltMetadata version = PlainAssembly();
    version.PatchUInt32(12, 0xFFFFFFFF);
    Write(metadata_dir / "version-length-negative", version.bytes);
  }

  // A stream bounded by the file instead of the stream: the #Strings stream
  // is declared 4 bytes long, so the names it holds run into the next
  // stream; and a metadata block that ends before its streams, inside the
  // file.
  {
    BuiltMetadata m = PlainAssembly();
    m.PatchUInt32(m.stream_header_offsets.at("#Strings") + 4, 4);
    Write(metadata_dir / "string-heap-shorter-than-its-names", m.bytes);
    Write(inspect_dir / "string-heap-shorter-than-its-names", Image(m.bytes));
  }
  {
    const BuiltMetadata m = PlainAssembly();
    const int32_t streams_end = m.stream_offsets.at("#Blob");  // the last stream begins here
    testing::TestImage image = ImageBuilder().Metadata(m.bytes).MetadataSize(streams_end).Build();
    Write(inspect_dir / "metadata-block-ends-inside-its-last-stream", image.bytes);
    Write(pe_dir / "metadata-block-ends-inside-its-last-stream", image.bytes);
  }
  {
    BuiltMetadata m = PlainAssembly();
    m.PatchUInt32(m.stream_header_offsets.at("#Blob") + 4, static_cast<uint32_t>(m.size()));
    Write(metadata_dir / "blob-heap-runs-past-the-block", m.bytes);
  }

  // A stream name without its terminator: 32 name bytes and no 0x00.
  {
    Bytes m = PlainAssembly().bytes;
    const BuiltMetadata built = PlainAssembly();
    const auto name = static_cast<size_t>(built.stream_header_offsets.at("#~") + 8);
    Bytes cut(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(name));
    cut.insert(cut.end(), 32, 'N');
    Write(metadata_dir / "stream-name-without-terminator-at-the-end", cut);
    for (size_t i = name; i < m.size() && i < name + 32; ++i) m[i] = 'N';
    Write(metadata_dir / "stream-name-without-terminator", m);
    Write(inspect_dir / "stream-name-without-terminator", Image(m));
  }

  // A table stream without the heaps its columns name.
  for (const char* heap : {"#Strings", "#Blob", "#GUID"}) {
    Tables t;
    t.Assembly("NoHeap");
    t.TargetFramework(".NETCoreApp,Version=v8.0");
    t.Add(kModule, {0, t.String("module"), 1, 0, 0});
    t.Builder().RemoveStream(heap);
    const std::string name = std::string("tables-without-") + (heap + 1) + "-heap";
    const BuiltMetadata m = t.Build();
    Write(metadata_dir / name, m.bytes);
    Write(inspect_dir / name, Image(m.bytes));
  }

  // A blob length past the heap: the attribute value's length prefix
  // (4-byte form) claims far more than the heap holds; and a 4-byte prefix
  // cut by the heap's end.
  {
    Tables t;
    t.Assembly("LongBlob");
    const uint32_t type = t.TypeRef("System.Runtime.Versioning", "TargetFrameworkAttribute");
    const uint32_t constructor = t.MemberRef(MemberRefParent(kParentTypeRef, type));
    const uint32_t value = t.Blob(FrameworkValue(".NETCoreApp,Version=v8.0"));
    t.CustomAttribute(HasCustomAttribute(kAssemblyTag, 1), ByMemberRef(constructor), value);
    BuiltMetadata m = t.Build();
    const int32_t blob = m.stream_offsets.at("#Blob");
    const BuiltMetadata untouched = m;
    m.PatchByte(blob + static_cast<int32_t>(value), 0xDF);  // 4-byte length 0x1Fxxxxxx
    Write(metadata_dir / "attribute-value-length-past-the-heap", m.bytes);
    Write(inspect_dir / "attribute-value-length-past-the-heap", Image(m.bytes));
    BuiltMetadata cut = untouched;
    cut.PatchByte(blob + m.stream_sizes.at("#Blob") - 1, 0xC0);
    Write(metadata_dir / "blob-length-prefix-cut-by-the-heap-end", cut.bytes);
  }

  // Counts that drive a loop or an allocation.
  {
    BuiltMetadata m = MetadataBuilder().RowCount(kCustomAttribute, 1).Build();
    m.PatchUInt32(m.row_counts_offset, 0xFFFFFF);
    Write(metadata_dir / "row-count-0xFFFFFF-without-the-rows", m.bytes);
    Write(inspect_dir / "row-count-0xFFFFFF-without-the-rows", Image(m.bytes));
    m.PatchUInt32(m.row_counts_offset, 0x1000000);
    Write(metadata_dir / "row-count-0x1000000", m.bytes);
  }
  {
    BuiltMetadata m = PlainAssembly();
    m.PatchUInt16(m.stream_count_offset, 0x7FFF);
    Write(metadata_dir / "stream-count-0x7FFF", m.bytes);
    Write(inspect_dir / "stream-count-0x7FFF", Image(m.bytes));
    m.PatchUInt16(m.stream_count_offset, 0xFFFF);
    Write(metadata_dir / "stream-count-negative", m.bytes);
    Write(inspect_dir / "stream-count-negative", Image(m.bytes));
  }
  {
    const Bytes image = ImageBuilder().NumberOfSections(0x7FFF).Build().bytes;
    Write(pe_dir / "section-count-0x7FFF", image);
    Write(inspect_dir / "section-count-0x7FFF", image);
  }

  // Duplicate stream names: the later header of a name wins or fails, never
  // both heaps at once.
  {
    MetadataBuilder builder;
    builder.Rows(kAssembly, {{0x8004, 1, 0, 0, 0, 0, 0, 0, 0}});
    builder.Streams({{"#~", MetadataBuilder::StreamContent::kTables, {}},
                     {"#Strings", MetadataBuilder::StreamContent::kStrings, {}},
                     {"#Strings", MetadataBuilder::StreamContent::kRaw, {'x', 'y'}},
                     {"#Blob", MetadataBuilder::StreamContent::kBlob, {}},
                     {"#~", MetadataBuilder::StreamContent::kRaw, {0, 0, 0, 0}}});
    const BuiltMetadata m = builder.Build();
    Write(metadata_dir / "duplicate-stream-names", m.bytes);
    Write(inspect_dir / "duplicate-stream-names", Image(m.bytes));
  }

  // An unsorted CustomAttribute table of tens of thousands of rows: the
  // pointer-table sort must stay fast on it.
  {
    Tables t;
    t.Assembly("ManyAttributes");
    const uint32_t type = t.TypeRef("System", "ObsoleteAttribute");
    const uint32_t constructor = t.MemberRef(MemberRefParent(kParentTypeRef, type));
    constexpr uint32_t kRows = 20000;
    uint32_t key = 12345;
    for (uint32_t i = 0; i < kRows; ++i) {
      key = key * 1103515245u + 12345u;  // a fixed pseudo-random order of parents
      t.CustomAttribute(OnType(1 + (key >> 16) % 2000), ByMemberRef(constructor), 0);
    }
    t.Add(kTypeDef, {0, t.String("<Module>"), 0, 0, 1, 1});
    t.Builder().Sorted(0);
    const BuiltMetadata m = t.Build();
    Write(metadata_dir / "custom-attributes-20000-rows-unsorted", m.bytes);
  }
  (void)data;
}

}  // namespace
}  // namespace tarvel::fuzz

int main(int argc, char** argv) {
  if (argc != 4 || (std::string_view(argv[1]) != "seeds" && std::string_view(argv[1]) != "regressions")) {
    std::fprintf(stderr, "usage: %s seeds|regressions <tests/data> <output folder>\n", argv[0]);
    return 2;
  }
  if (std::string_view(argv[1]) == "seeds") {
    tarvel::fuzz::MakeSeeds(argv[2], argv[3]);
  } else {
    tarvel::fuzz::MakeRegressions(argv[2], argv[3]);
  }
  return 0;
}

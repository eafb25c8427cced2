#include "inspect/Inspection.h"

#include <algorithm>
#include <array>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "inspect/InspectionCore.h"
#include "platform/File.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataThrow.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

namespace {

constexpr std::string_view kTargetFrameworkAttribute = "TargetFrameworkAttribute";

// Appends "Major.Minor.Build.Revision".
void AppendVersion(std::string& text, const Version& version) {
  AppendDecimal(text, version.Major);
  for (const uint16_t field : {version.Minor, version.Build, version.Revision}) {
    text += '.';
    AppendDecimal(text, field);
  }
}

// Whether the member reference belongs to a type reference named `name`. A
// member of a type definition, a module reference or a generic
// instantiation belongs to no type reference: not the attribute sought.
// Out of line, like the walk itself, so that the walk's loop over every row
// keeps its state in registers (measured: 6 % fewer instructions for a
// library with thousands of attributes).
[[gnu::noinline]] bool IsMemberOfTypeNamed(const MetadataReader& reader, MemberReferenceHandle member,
                                           std::string_view name) {
  try {
    const EntityHandle parent = reader.GetMemberReference(member).Parent();
    const TypeReference type = reader.GetTypeReference(TypeReferenceHandle(parent));
    return reader.StringEquals(type.Name(), name);
  } catch (const InvalidCastException&) {
    return false;
  }
}

// The row of the attribute GetAttributeValue describes, or 0.
[[gnu::noinline]] int32_t FindAttributeRow(const MetadataReader& reader, std::string_view name) {
  // Many attributes share a constructor. Its member reference and type name
  // read the same immutable bytes every time, so one that did not match once
  // is passed over at once afterwards: the outcome is the same, the reads are
  // not repeated.
  const int32_t member_ref_count = reader.GetTable(TableIndex::MemberRef).NumberOfRows();
  // Most modules have at most a few hundred member references: their marks
  // then live on the stack, and only larger ones allocate.
  const size_t mark_count = static_cast<size_t>(member_ref_count) + 1;
  std::array<uint8_t, 2048> stack_marks;
  std::vector<uint8_t> heap_marks;
  std::span<uint8_t> passed_over;
  if (mark_count <= stack_marks.size()) {
    std::fill_n(stack_marks.begin(), mark_count, uint8_t{0});
    passed_over = std::span(stack_marks).first(mark_count);
  } else {
    heap_marks.resize(mark_count);
    passed_over = heap_marks;
  }
  // The pass itself skips MethodDef constructors and marked member
  // references; only a member reference met for the first time is looked up.
  return reader.CustomAttributeTable().FindRowByMemberRefConstructor(passed_over, [&](int32_t, int32_t member_ref_row) {
    if (IsMemberOfTypeNamed(reader, MemberReferenceHandle::FromRowId(member_ref_row), name)) return true;
    if (member_ref_row >= 1 && member_ref_row <= member_ref_count) passed_over[static_cast<size_t>(member_ref_row)] = 1;
    return false;
  });
}

// The value of the attribute at `row`: the attribute's own view gives it,
// projected where it has to be.
BlobHandle AttributeValue(const MetadataReader& reader, int32_t row) {
  return reader.GetCustomAttribute(CustomAttributeHandle::FromRowId(row)).Value();
}

// The metadata reader over the PE reader's metadata block, made in place as
// GetMetadataReader would make it on the heap: over the block's view, so
// that a lazily copied block is read only where the reader reads.
MetadataReader OpenMetadataReader(PEReader& pe_reader) {
  return MetadataReader(pe_reader.GetMetadataContent(), MetadataReaderOptions::ProjectWinRT, nullptr, &pe_reader);
}

// Rows of FileFaults.
constexpr size_t kImageTooLargeFault = 1;
constexpr size_t kNotAnAssemblyFault = 3;

constexpr ParameterName kImageTooLargeParameter("peStream");

// Reads the open image into `text`: the report text of an assembly, or
// the message of a module that is no assembly, reported as a malformed
// image. A missing Assembly row is asked about before it could be raised,
// and returned rather than thrown (a common case in a tree, and unwinding
// costs several microseconds). The readers are made in place, not in
// std::optional, which would zero their storage first (4 KiB for the
// metadata reader). The metadata reader is declared after the PE reader, so
// it goes first: it must not outlive the block the PE reader owns. The
// stream outlives both; both are gone when this returns, on every way out.
// `more` reads what it reads once the inspection's own reads are done.
template <typename More>
InspectionOutcome::Kind ReadImage(Stream& stream, FrameworkCache& cache, std::string& text, More& more) {
  using Kind = InspectionOutcome::Kind;
  PEReader pe_reader(&stream);
  if (!pe_reader.HasMetadata()) {
    more.NativeImage(pe_reader);
    return Kind::kNotAnAssembly;
  }
  const MetadataReader reader = OpenMetadataReader(pe_reader);

  // GetTargetFrameworkText, with the value kept for `more`.
  const std::optional<std::span<const uint8_t>> value = GetAttributeValue(reader, kTargetFrameworkAttribute);
  const std::string_view framework = ResolveTargetFrameworkText(value.value_or(std::span<const uint8_t>()), cache);
  if (!reader.IsAssembly()) {
    text = FileFaults()[kNotAnAssemblyFault].message;
    more.Metadata(pe_reader, reader, value, framework);
    return Kind::kMalformed;
  }
  const AssemblyDefinition assembly = reader.GetAssemblyDefinition();
  text = framework;
  text += ", v";
  AppendVersion(text, assembly.GetVersion());
  more.Metadata(pe_reader, reader, value, framework);
  return Kind::kAssembly;
}

// The tool's inspection reads nothing more: calls to this are no code.
struct NothingMore {
  void NativeImage(PEReader&) noexcept {}
  void Metadata(PEReader&, const MetadataReader&, const std::optional<std::span<const uint8_t>>&,
                std::string_view) noexcept {}
};

template <typename More>
InspectionOutcome::Kind InspectImageWith(Stream& stream, FrameworkCache& cache, std::string& text, More& more) {
  using Kind = InspectionOutcome::Kind;
  text.clear();
  // The bytes may have changed under the readers (a file cut short or
  // written while it was read, copied or mapped): the stream is asked once
  // the readers are gone, on every way out past the first two bytes, and
  // whatever they made of it, result or failure, is dropped; the file then
  // fails as a block that comes up short does. The first two bytes alone
  // decide nothing but "no image", so they are not asked about.
  const auto source_changed = [&] {
    if (!stream.SourceChanged()) return false;
    text.clear();
    return true;
  };
  Kind kind = Kind::kNotAnAssembly;
  try {
    // The first two bytes decide before anything else is asked of the
    // stream: a file that is no image costs its open, one read and its
    // close (and, on POSIX, the status taken before that read). Only an
    // image needs its start, taken
    // from where the two bytes ended; a stream that cannot seek (a FIFO
    // given as the path) fails there with "Stream does not support
    // seeking.".
    if (stream.ReadByte() != 'M' || stream.ReadByte() != 'Z') return Kind::kNotAnAssembly;
    stream.Seek(stream.Position() - 2, SeekOrigin::kBegin);
    kind = ReadImage(stream, cache, text, more);
  } catch (const Exception& failure) {
    // A changed source first: what the readers made of bytes the file no
    // longer holds is no answer about the file, whatever its kind.
    if (source_changed()) Throw::UnexpectedStreamEnd();
    const FileFault* fault = FindFileFault(failure);
    if (fault == nullptr) throw;
    text = fault->reported.empty() ? std::string_view(failure.Message()) : fault->reported;
    return Kind::kMalformed;
  } catch (...) {
    if (source_changed()) Throw::UnexpectedStreamEnd();
    throw;
  }
  if (source_changed()) Throw::UnexpectedStreamEnd();
  return kind;
}

}  // namespace

std::optional<std::span<const uint8_t>> GetAttributeValue(const MetadataReader& reader, std::string_view name) {
  const int32_t row = FindAttributeRow(reader, name);
  if (row == 0) return std::nullopt;
  return reader.BlobHeap().GetMemoryBlock(AttributeValue(reader, row)).AsSpan();
}

std::string_view GetTargetFrameworkText(const MetadataReader& reader, FrameworkCache& cache) {
  const std::optional<std::span<const uint8_t>> value = GetAttributeValue(reader, kTargetFrameworkAttribute);
  return ResolveTargetFrameworkText(value.value_or(std::span<const uint8_t>()), cache);
}

std::u16string GetTargetFramework(const MetadataReader& reader, FrameworkCache& cache) {
  return Utf8ToUtf16(GetTargetFrameworkText(reader, cache));
}

std::span<const FileFault> FileFaults() {
  static const std::string kTooLarge = ArgumentMessage(kImageTooLargeMessage, kImageTooLargeParameter);
  static const std::array<FileFault, 4> kFaults = {{
      {"BadImageFormatException", {}, {}},
      {"ArgumentException", kTooLarge, kImageTooLargeMessage},
      {"OverflowException", kStreamCountOverflowMessage, {}},
      {"InvalidOperationException", kNotAnAssemblyMessage, {}},
  }};
  return kFaults;
}

const FileFault* FindFileFault(const Exception& failure) {
  const std::string_view kind = failure.KindName();
  for (const FileFault& fault : FileFaults()) {
    if (kind == fault.kind && (fault.message.empty() || failure.Message() == fault.message)) return &fault;
  }
  return nullptr;
}

InspectionOutcome::Kind InspectImage(Stream& stream, FrameworkCache& cache, std::string& text) {
  NothingMore nothing;
  return InspectImageWith(stream, cache, text, nothing);
}

InspectionOutcome::Kind detail::InspectImage(Stream& stream, FrameworkCache& cache, std::string& text,
                                             ImageReading& more) {
  return InspectImageWith(stream, cache, text, more);
}

InspectionOutcome::Kind InspectFile(platform::File file, FrameworkCache& cache, std::string& text) {
  FileStream stream(std::move(file));
  return InspectImage(stream, cache, text);
}

InspectionOutcome InspectFile(const platform::NativeString& path, FrameworkCache& cache) {
  InspectionOutcome outcome;
  outcome.kind = InspectFile(platform::File::OpenForSharedRead(path), cache, outcome.text);
  return outcome;
}

InspectionOutcome InspectImageBytes(std::span<const uint8_t> bytes, FrameworkCache& cache) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    // Beyond what a memory stream holds; a file this long that begins like
    // an image is reported as too large for the reader.
    if (MemoryBlock(bytes.data(), 2).PeekUInt16(0) == ('Z' << 8 | 'M')) {
      return {InspectionOutcome::Kind::kMalformed, std::string(FileFaults()[kImageTooLargeFault].reported)};
    }
    return {InspectionOutcome::Kind::kNotAnAssembly, {}};
  }
  ReadOnlyUnmanagedMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
  InspectionOutcome outcome;
  outcome.kind = InspectImage(stream, cache, outcome.text);
  return outcome;
}

}  // namespace tarvel

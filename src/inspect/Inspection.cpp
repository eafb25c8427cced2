#include "inspect/Inspection.h"

#include <algorithm>
#include <array>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace {

constexpr std::string_view kTargetFrameworkAttribute = "TargetFrameworkAttribute";

void ReportMalformed(const platform::NativeString& path, std::string_view message) {
  std::string line;
  platform::AppendShownPath(line, path);
  line += ": ";
  line += message;
  line += platform::kLineEnd;
  platform::ConsoleWrite(platform::ConsoleStream::kError, line);
}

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
  const int32_t row = reader.CustomAttributeTable().FindRowByConstructor([&](int32_t, EntityHandle constructor) {
    if (constructor.Kind() != TableIndex::MemberRef) return false;
    const int32_t member_ref_row = constructor.RowId();
    const bool known = member_ref_row >= 1 && member_ref_row <= member_ref_count;
    if (known && passed_over[static_cast<size_t>(member_ref_row)] != 0) return false;
    if (IsMemberOfTypeNamed(reader, MemberReferenceHandle(constructor), name)) return true;
    if (known) passed_over[static_cast<size_t>(member_ref_row)] = 1;
    return false;
  });
  return row;
}

// The value of the attribute at `row`: the attribute's own view gives it,
// projected where it has to be.
BlobHandle AttributeValue(const MetadataReader& reader, int32_t row) {
  return reader.GetCustomAttribute(CustomAttributeHandle::FromRowId(row)).Value();
}

// The TargetFrameworkAttribute's value bytes where they lie (in the
// metadata block, or in the reader's heap of projected values); empty when
// there is none. The same reads, and failures, as GetAttributeValue's.
std::span<const uint8_t> TargetFrameworkValue(const MetadataReader& reader) {
  const int32_t row = FindAttributeRow(reader, kTargetFrameworkAttribute);
  if (row == 0) return {};
  return reader.GetBlobHeap().GetMemoryBlock(AttributeValue(reader, row)).AsSpan();
}

// The PE reader over the open image. An ArgumentException here is the one
// failure of its construction that a file's own content causes.
PEReader OpenPEReader(Stream& stream) {
  try {
    return PEReader(&stream);
  } catch (const ArgumentException& failure) {
    // The only ArgumentException over an open file stream: an image of more
    // than 2,147,483,647 bytes. Reported for the file with the bare message.
    throw BadImageFormatException(std::string(kImageTooLargeMessage), failure.Where());
  }
}

// The metadata reader over the PE reader's metadata block, made in place as
// GetMetadataReader would make it on the heap. An OverflowException here is
// the one that a file's own content causes.
MetadataReader OpenMetadataReader(PEReader& pe_reader) {
  try {
    const PEMemoryBlock metadata = pe_reader.GetMetadataBlock();
    return MetadataReader(metadata.Pointer(), metadata.Length(), MetadataReaderOptions::ProjectWinRT, nullptr,
                          &pe_reader);
  } catch (const OverflowException& failure) {
    // A negative count of stream headers.
    throw BadImageFormatException(failure.Message(), failure.Where());
  }
}

// Reads the open image into `text`: the report text of an assembly, or
// the message of a module that is no assembly, reported as a malformed
// image. The three failures reported here beyond a malformed image are the
// ones a file's own content causes: two are caught only around the call
// that raises them for that reason (above), so the same kinds from anywhere
// else still end the run; the third, a missing Assembly row, is asked about
// before it could be raised, and returned rather than thrown (a common case
// in a tree, and unwinding costs several microseconds). The readers are
// made in place, not in std::optional, which would zero their storage
// first (4 KiB for the metadata reader). The metadata reader is declared
// after the PE reader, so it goes first: it must not outlive the block the
// PE reader owns. The stream outlives both.
InspectionOutcome::Kind InspectImage(Stream& stream, FrameworkCache& cache, std::string& text) {
  using Kind = InspectionOutcome::Kind;
  PEReader pe_reader = OpenPEReader(stream);
  if (!pe_reader.HasMetadata()) return Kind::kNotAnAssembly;
  const MetadataReader reader = OpenMetadataReader(pe_reader);

  const std::string_view framework = ResolveTargetFrameworkText(TargetFrameworkValue(reader), cache);
  // A module without an Assembly row is reported for the file. Asked first,
  // so the reader's InvalidOperationException is never raised for it here.
  if (!reader.IsAssembly()) {
    text = kNotAnAssemblyMessage;
    return Kind::kMalformed;
  }
  const AssemblyDefinition assembly = reader.GetAssemblyDefinition();
  text = framework;
  text += ", v";
  AppendVersion(text, assembly.GetVersion());
  return Kind::kAssembly;
}

// InspectImage, with a malformed image's message in `text`.
InspectionOutcome::Kind InspectImageOrMalformed(Stream& stream, FrameworkCache& cache, std::string& text) {
  try {
    return InspectImage(stream, cache, text);
  } catch (const BadImageFormatException& failure) {
    text = failure.Message();
    return InspectionOutcome::Kind::kMalformed;
  }
}

// The one inspection of an image, whatever holds its bytes: sets `text` as
// InspectionOutcome::text says. Only an image that begins like an
// executable goes to the PE reader. Its bytes may have changed under the
// reader (a file cut short or written while it was read, copied or mapped):
// the stream is asked once the readers are gone, on every way out, and
// whatever they made of it, result or failure, is dropped; the file then
// fails as a block that comes up short does. The first two bytes alone
// decide nothing but "no image", so they are not asked about.
InspectionOutcome::Kind InspectStream(Stream& stream, FrameworkCache& cache, std::string& text) {
  text.clear();
  if (stream.ReadByte() != 'M' || stream.ReadByte() != 'Z') return InspectionOutcome::Kind::kNotAnAssembly;
  stream.Seek(0, SeekOrigin::kBegin);
  InspectionOutcome::Kind kind = InspectionOutcome::Kind::kNotAnAssembly;
  try {
    kind = InspectImageOrMalformed(stream, cache, text);
  } catch (...) {
    if (stream.SourceChanged()) {
      text.clear();
      Throw::UnexpectedStreamEnd();
    }
    throw;
  }
  if (stream.SourceChanged()) {
    text.clear();
    Throw::UnexpectedStreamEnd();
  }
  return kind;
}

}  // namespace

std::optional<std::vector<uint8_t>> GetAttributeValue(const MetadataReader& reader, std::string_view name) {
  const int32_t row = FindAttributeRow(reader, name);
  if (row == 0) return std::nullopt;
  return reader.GetBlobBytes(AttributeValue(reader, row));
}

std::u16string GetTargetFramework(const MetadataReader& reader, FrameworkCache& cache) {
  return ResolveTargetFramework(GetAttributeValue(reader, kTargetFrameworkAttribute), cache);
}

namespace {

// ReadMetadata of a file opened by either overload.
bool ReadOpenedFile(platform::File file, const platform::NativeString& path, FrameworkCache& cache,
                    std::string& report) {
  // The stream tells when the file changed under what was read of it
  // (InspectStream): nothing about the file is written or travels on then.
  FileStream stream(std::move(file));
  const InspectionOutcome::Kind kind = InspectStream(stream, cache, report);
  switch (kind) {
    case InspectionOutcome::Kind::kAssembly:
      return true;
    case InspectionOutcome::Kind::kMalformed:
      ReportMalformed(path, report);
      report.clear();
      return false;
    case InspectionOutcome::Kind::kNotAnAssembly:
      break;
  }
  return false;
}

std::optional<std::string> ReportOrNothing(bool assembly, std::string& report) {
  if (!assembly) return std::nullopt;
  return std::move(report);
}

}  // namespace

bool ReadMetadata(const platform::NativeString& path, FrameworkCache& cache, std::string& report) {
  return ReadOpenedFile(platform::File::OpenForSharedRead(path), path, cache, report);
}

bool ReadMetadata(const platform::Folder& folder, platform::NativeStringView name, const platform::NativeString& path,
                  FrameworkCache& cache, std::string& report) {
  return ReadOpenedFile(platform::File::OpenForSharedRead(folder, name, path), path, cache, report);
}

std::optional<std::string> ReadMetadata(const platform::NativeString& path, FrameworkCache& cache) {
  std::string report;
  return ReportOrNothing(ReadMetadata(path, cache, report), report);
}

std::optional<std::string> ReadMetadata(const platform::Folder& folder, platform::NativeStringView name,
                                        const platform::NativeString& path, FrameworkCache& cache) {
  std::string report;
  return ReportOrNothing(ReadMetadata(folder, name, path, cache, report), report);
}

InspectionOutcome InspectImageBytes(std::span<const uint8_t> bytes, FrameworkCache& cache) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    // Beyond what a memory stream holds; a file this long that begins like
    // an image is reported as too large for the reader.
    if (MemoryBlock(bytes.data(), 2).PeekUInt16(0) == ('Z' << 8 | 'M')) {
      return {InspectionOutcome::Kind::kMalformed, std::string(kImageTooLargeMessage)};
    }
    return {InspectionOutcome::Kind::kNotAnAssembly, {}};
  }
  ReadOnlyUnmanagedMemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
  InspectionOutcome outcome;
  outcome.kind = InspectStream(stream, cache, outcome.text);
  return outcome;
}

}  // namespace tarvel

// The inspection of an image held in memory: the same outcome and message as
// the inspection of a file of the same bytes.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "inspect/Inspection.h"
#include "reader/metadata/MetadataThrow.h"
#include "support/Corpus.h"
#include "support/ImageBuilder.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"

namespace tarvel {
namespace {

using namespace ::tarvel::testing::tables;

using Kind = InspectionOutcome::Kind;
using testing::ImageBuilder;
using testing::MetadataBuilder;

// Expected and actual outcomes both go through these labels, so a mismatch reads as words, not
// enum numbers. The switch has no default, which lets a compiler warn when a new kind is not
// handled; "?" is reached only by a value outside the three cases.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kAssembly:
      return "assembly";
    case Kind::kNotAnAssembly:
      return "not an assembly";
    case Kind::kMalformed:
      return "malformed";
  }
  return "?";
}

// Joins kind and text so that one comparison checks both. With an empty text the separator stays:
// an image that is no assembly gives "not an assembly: ", trailing space included.
std::string Describe(const InspectionOutcome& outcome) {
  return std::string(KindName(outcome.kind)) + ": " + outcome.text;
}

// Copies by iterator range, so zero bytes inside a file's content are kept and do not end the
// copy.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// An assembly of version 2.4.6.8; with a framework text, it carries a
// TargetFrameworkAttribute of that text.
MetadataBuilder AssemblyMetadata(std::string_view framework = {}) {
  MetadataBuilder builder;
  const auto name = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
  const auto space = static_cast<uint32_t>(builder.AddString("System.Runtime.Versioning"));
  builder.Rows(kAssembly, {{0x8004, 2, 4, 6, 8, 0, 0, 0, 0}});
  if (!framework.empty()) {
    // The value starts with the two-byte prolog and a length in one byte, a form that holds only
    // up to 127 characters. ".NETCoreApp,Version=v8.0" gives 24.
    std::vector<uint8_t> value{0x01, 0x00, static_cast<uint8_t>(framework.size())};
    value.insert(value.end(), framework.begin(), framework.end());
    // A count of zero named arguments closes the value, so no display name is present and the
    // framework's name must come from the text itself.
    value.insert(value.end(), {0x00, 0x00});
    const auto blob = static_cast<uint32_t>(builder.AddBlob(value));
    // Row numbers start at 1 and link the tables: the attribute on Assembly row 1 names MemberRef
    // 1 as constructor, whose parent is TypeRef 1, which carries the attribute's name. Without a
    // framework text none of these rows exist and the expected report begins with "Unknown".
    builder.Rows(kTypeRef, {{0, name, space}})
        .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0}})
        .Rows(kCustomAttribute, {{HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(1), blob}});
  }
  return builder;
}

std::vector<uint8_t> Image(const MetadataBuilder& metadata) {
  return ImageBuilder().Metadata(metadata.Build().bytes).Build().bytes;
}

TEST(InspectImageBytesTest, OutcomesOfBuiltImages) {
  std::vector<uint8_t> bad_signature = Image(AssemblyMetadata());
  // Built a second time only to learn the metadata offset, which Image() drops. This relies on
  // equal metadata giving the same layout in both builds.
  const testing::TestImage plain = ImageBuilder().Metadata(AssemblyMetadata().Build().bytes).Build();
  bad_signature[plain.metadata_offset] = 'X';
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Kind kind;
    std::string text;
  };
  // The first two bytes split the cases: without "MZ" the bytes are no assembly and carry no
  // message, while "MZ" with nothing behind it is already malformed. The native image has a valid
  // start but no metadata, so it is no assembly either.
  const Case kCases[] = {
      {"empty", {}, Kind::kNotAnAssembly, ""},
      {"one M", Bytes("M"), Kind::kNotAnAssembly, ""},
      {"ZM", Bytes("ZM and more"), Kind::kNotAnAssembly, ""},
      {"MZ alone", Bytes("MZ"), Kind::kMalformed,
       "Image is either too small or contains an invalid byte offset or count."},
      {"native image", ImageBuilder().Native().Build().bytes, Kind::kNotAnAssembly, ""},
      {"assembly without the attribute", Image(AssemblyMetadata()), Kind::kAssembly, "Unknown, v2.4.6.8"},
      {"assembly for .NET 8", Image(AssemblyMetadata(".NETCoreApp,Version=v8.0")), Kind::kAssembly,
       ".NET Core 8.0, v2.4.6.8"},
      {"module without an Assembly row", Image(MetadataBuilder()), Kind::kMalformed,
       "Metadata image doesn't represent an assembly."},
      {"metadata signature broken", bad_signature, Kind::kMalformed, "Invalid COR20 header signature."},
  };
  // One cache serves all cases in turn, so nothing kept from one image may alter the outcome of
  // the next.
  FrameworkCache cache;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const InspectionOutcome outcome = InspectImageBytes(c.bytes, cache);
    EXPECT_EQ(Describe(outcome), std::string(KindName(c.kind)) + ": " + c.text);
  }
}

// Every sample file, from memory, gives the line and the message the tool
// prints for it, and the same outcome from the file.
TEST(InspectImageBytesTest, SampleFilesGiveWhatTheToolPrints) {
  // Separate caches keep the file inspection from being answered by what the memory inspection
  // stored.
  FrameworkCache memory_cache;
  FrameworkCache file_cache;
  // Kept from file to file, as the folder scan keeps it; what it held
  // before must never show through.
  std::string report = "left over from a file before, longer than any report text here";
  int compared = 0;
  for (const testing::CorpusRow& row : testing::ReadCorpus()) {
    SCOPED_TRACE(row["path"]);
    const std::string path = testing::TestDataPath(row["path"]);
    const std::string content = testing::ReadWholeFile(path);
    const InspectionOutcome outcome = InspectImageBytes(Bytes(content), memory_cache);
    // Output is looked at first, then the error text; a row with neither expects a file that is no
    // assembly.
    if (!row["expected_output"].empty()) {
      EXPECT_EQ(Describe(outcome), "assembly: " + row["expected_output"]);
    } else if (!row["expected_stderr"].empty()) {
      EXPECT_EQ(Describe(outcome), "malformed: " + row["expected_stderr"]);
    } else {
      EXPECT_EQ(Describe(outcome), "not an assembly: ");
    }
    const InspectionOutcome from_file = InspectFile(platform::FromDisplayText(path), file_cache);
    EXPECT_EQ(Describe(from_file), Describe(outcome));
    // This overload returns only the kind and writes the text into the caller's string. It runs on
    // the cache the call above has just used for the same file.
    EXPECT_EQ(InspectFile(platform::File::OpenForSharedRead(platform::FromDisplayText(path)), file_cache, report),
              outcome.kind);
    EXPECT_EQ(report, outcome.text);
    ++compared;
  }
  // Guards against a missing or shortened corpus, with which the loop would pass after comparing
  // little or nothing.
  EXPECT_GE(compared, 30);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// Only the exact kinds and messages of the table are the file's fault; the
// same kinds with other messages, and kinds derived from them, are not.
TEST(FileFaultsTest, ExactKindAndMessageOnly) {
  // The full message, parameter name included, is what must be recognised; the bare text alone is
  // not, as a case below shows. The lambdas capture this string by reference, so it has to outlive
  // the table.
  const std::string too_large = ArgumentMessage(kImageTooLargeMessage, ParameterName("peStream"));
  struct Case {
    const char* label;
    std::function<void()> raise;
    std::optional<std::string> reported;  // nothing: not the file's fault
  };
  const Case cases[] = {
      {"malformed image", [] { throw BadImageFormatException("Read out of bounds."); }, "Read out of bounds."},
      {"image too large", [&] { throw ArgumentException(too_large); }, std::string(kImageTooLargeMessage)},
      {"out of range, same message", [&] { throw ArgumentOutOfRangeException(too_large); }, std::nullopt},
      {"null argument, same message", [&] { throw ArgumentNullException(too_large); }, std::nullopt},
      {"other argument", [] { throw ArgumentException(ArgumentOutOfRangeMessage("offset")); }, std::nullopt},
      {"bare too-large text", [] { throw ArgumentException(std::string(kImageTooLargeMessage)); }, std::nullopt},
      {"negative stream count", [] { throw OverflowException(std::string(kStreamCountOverflowMessage)); },
       std::string(kStreamCountOverflowMessage)},
      {"other overflow", [] { throw OverflowException("Value was too large."); }, std::nullopt},
      {"no Assembly row", [] { throw InvalidOperationException(std::string(kNotAnAssemblyMessage)); },
       std::string(kNotAnAssemblyMessage)},
      {"disposed, same message", [] { throw ObjectDisposedException(std::string(kNotAnAssemblyMessage)); },
       std::nullopt},
      {"cut file", [] { throw IOException("Unexpected stream end."); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.raise();
      // Leaves the whole test, not just this case, so later cases do not run.
      FAIL() << "nothing raised";
    } catch (const Exception& failure) {
      const FileFault* fault = FindFileFault(failure);
      // Must stop the test on a mismatch: past this point a fault that was found implies that
      // `reported` holds a value to dereference.
      ASSERT_EQ(fault != nullptr, c.reported.has_value());
      if (fault != nullptr) {
        // An empty `reported` lets the failure's own message through; otherwise the fixed text
        // replaces it. The image that is too large is thus reported without its parameter name.
        EXPECT_EQ(fault->reported.empty() ? failure.Message() : std::string(fault->reported), *c.reported);
      }
    }
  }
}

}  // namespace
}  // namespace tarvel

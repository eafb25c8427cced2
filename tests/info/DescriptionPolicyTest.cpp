// The structured answers under the inspection's one failure policy: a
// failure that FileFaults names gives kMalformed with the message the tool
// writes for the same bytes, whichever reads raise it (the inspection's own,
// or the description's further ones); a module is a kind of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "inspect/AssemblyDescription.h"
#include "inspect/Inspection.h"
#include "reader/metadata/MetadataThrow.h"
#include "support/ImageBuilder.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"

namespace tarvel {
namespace {

using namespace ::tarvel::testing::tables;
using testing::BuiltMetadata;
using testing::ImageBuilder;
using testing::MetadataBuilder;
using Kind = AssemblyDescription::Kind;
using OutcomeKind = InspectionOutcome::Kind;

std::vector<uint8_t> Image(const BuiltMetadata& metadata) {
  return ImageBuilder().Metadata(metadata.bytes).Build().bytes;
}

// An assembly "A" 1.2.3.4 with one reference "R".
MetadataBuilder AssemblyWithAReference() {
  MetadataBuilder builder;
  const auto name = static_cast<uint32_t>(builder.AddString("A"));
  const auto reference = static_cast<uint32_t>(builder.AddString("R"));
  builder.Rows(kModule, {{0, name, 0, 0, 0}})
      .Rows(kAssembly, {{0x8004, 1, 2, 3, 4, 0, 0, name, 0}})
      .Rows(kAssemblyRef, {{1, 0, 0, 0, 0, 0, reference, 0, 0}});
  return builder;
}

TEST(DescriptionPolicyTest, FileFaultsGiveTheToolsMessageWhicheverReadRaisesThem) {
  BuiltMetadata negative_streams = MetadataBuilder().Build();
  negative_streams.PatchUInt16(negative_streams.stream_count_offset, 0xFFFF);
  BuiltMetadata bad_signature = AssemblyWithAReference().Build();
  bad_signature.PatchByte(0, 'X');
  // The reference's Name points past the #Strings heap: the tool, which
  // never reads it, prints its line; the description keeps that answer and
  // marks the references unread.
  BuiltMetadata bad_reference_name = AssemblyWithAReference().Build();
  bad_reference_name.PatchUInt16(bad_reference_name.CellOffset(kAssemblyRef, 1, 6), 0x7FFF);
  const std::string kBadImageMessage = "Image is either too small or contains an invalid byte offset or count.";

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    OutcomeKind tool;     // what the inspection gives
    Kind kind;            // what the description gives
    std::string message;  // the description's message; "*" for the inspection's text
    uint32_t unread = 0;  // the fields the description could not read
  };
  const Case kCases[] = {
      {"MZ alone", {'M', 'Z'}, OutcomeKind::kMalformed, Kind::kMalformed, kBadImageMessage},
      {"negative stream count", Image(negative_streams), OutcomeKind::kMalformed, Kind::kMalformed,
       std::string(kStreamCountOverflowMessage)},
      {"metadata signature broken", Image(bad_signature), OutcomeKind::kMalformed, Kind::kMalformed, "*"},
      {"module", Image(MetadataBuilder().Build()), OutcomeKind::kMalformed, Kind::kModule, ""},
      {"reference name out of the heap", Image(bad_reference_name), OutcomeKind::kAssembly, Kind::kAssembly, "",
       described_fields::kReferences},
      {"sound assembly", Image(AssemblyWithAReference().Build()), OutcomeKind::kAssembly, Kind::kAssembly, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FrameworkCache cache;
    const InspectionOutcome outcome = InspectImageBytes(c.bytes, cache);
    const AssemblyDescription description = DescribeImage(c.bytes, cache);
    EXPECT_EQ(outcome.kind, c.tool) << outcome.text;
    EXPECT_EQ(description.kind, c.kind) << description.message;
    EXPECT_EQ(description.message, c.message == "*" ? outcome.text : c.message);
    EXPECT_EQ(description.unread, c.unread);
    if (c.kind == Kind::kAssembly) {
      EXPECT_EQ(description.framework + ", v1.2.3.4", outcome.text);  // both are "A" 1.2.3.4
      EXPECT_EQ(description.references.empty(), c.unread != 0);
    }
    if (c.kind == Kind::kMalformed) {
      // Nothing but the message is kept of a malformed image.
      EXPECT_EQ(description.name, "");
      EXPECT_EQ(description.machine, 0);
      EXPECT_TRUE(description.references.empty());
    }
  }
}

}  // namespace
}  // namespace tarvel

// The regression inputs of the inspection fuzz target, each with the outcome
// it must keep: the replay in fuzz/ only asks that none is a finding, this
// also holds each to what it was made to show.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "inspect/Inspection.h"
#include "support/Corpus.h"

namespace tarvel {
namespace {

constexpr const char* kOrCount = "Image is either too small or contains an invalid byte offset or count.";

const std::map<std::string, std::string>& ExpectedOutcomes() {
  static const std::map<std::string, std::string> kOutcomes = {
      {"attribute-value-length-past-the-heap", "Read out of bounds."},
      // The later "#~" (four bytes) replaces the table stream.
      {"duplicate-stream-names", "Metadata table header too small."},
      {"metadata-block-ends-inside-its-last-stream", "Not enough space for Blob stream."},
      {"metadata-size-wraps-32-bits", "Invalid metadata section span."},
      {"row-count-0xFFFFFF-without-the-rows", "Read out of bounds."},
      {"section-count-0x7FFF", "Image is too small."},
      {"section-raw-data-end-wraps-32-bits", kOrCount},
      {"stream-count-0x7FFF", "Not enough space for stream header name."},
      {"stream-count-negative", "Arithmetic operation resulted in an overflow."},
      {"stream-name-without-terminator", "Metadata table header too small."},
      {"stream-offset-plus-size-wraps-32-bits", "Not enough space for String stream."},
      {"stream-size-negative", "Read out of bounds."},
      {"string-heap-shorter-than-its-names", "Read out of bounds."},
      {"tables-without-Blob-heap", "Read out of bounds."},
      // The inspection reads no GUID: the Module row's Mvid is never looked at.
      {"tables-without-GUID-heap", "assembly: .NET Core 8.0, v1.2.3.4"},
      {"tables-without-Strings-heap", "Read out of bounds."},
  };
  return kOutcomes;
}

std::string Describe(const InspectionOutcome& outcome) {
  switch (outcome.kind) {
    case InspectionOutcome::Kind::kAssembly:
      return "assembly: " + outcome.text;
    case InspectionOutcome::Kind::kMalformed:
      return outcome.text;
    case InspectionOutcome::Kind::kNotAnAssembly:
      return "not an assembly";
  }
  return "?";
}

TEST(RegressionInputsTest, EachInspectionInputKeepsItsOutcome) {
  const std::filesystem::path folder(TARVEL_FUZZ_REGRESSIONS_DIR "/inspect");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), ExpectedOutcomes().size()) << "every input has its outcome here";
  FrameworkCache cache;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto expected = ExpectedOutcomes().find(name);
    ASSERT_NE(expected, ExpectedOutcomes().end()) << "no outcome recorded";
    const std::string content = testing::ReadWholeFile((folder / name).string());
    ASSERT_FALSE(content.empty());
    const std::vector<uint8_t> bytes(content.begin(), content.end());
    EXPECT_EQ(Describe(InspectImageBytes(bytes, cache)), expected->second);
  }
}

}  // namespace
}  // namespace tarvel

// The structured answers against the tool's own inspection, over every
// real file of tests/data and every fuzz corpus and regression input: the
// same kind of file, the same framework and version for an assembly, the
// same message for a malformed image. The description reads more of an
// image than the inspection does (names, references); a field whose bytes
// are malformed is marked unread, and the file keeps the kind, framework
// and version of the tool's line. Real files have no unread field.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "inspect/AssemblyDescription.h"
#include "inspect/Inspection.h"
#include "reader/metadata/MetadataThrow.h"

namespace tarvel {
namespace {

using Kind = AssemblyDescription::Kind;
using OutcomeKind = InspectionOutcome::Kind;

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Version(const AssemblyVersion& version) {
  return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' + std::to_string(version.build) +
         '.' + std::to_string(version.revision);
}

// Checks one file; true when the description marked a field unread.
bool CheckAgreement(const std::filesystem::path& path, bool real_file) {
  SCOPED_TRACE(path.string());
  const std::vector<uint8_t> bytes = ReadBytes(path);
  FrameworkCache inspection_cache;
  FrameworkCache description_cache;
  std::string inspection_failure;
  std::string description_failure;
  InspectionOutcome outcome;
  AssemblyDescription description;
  try {
    outcome = InspectImageBytes(bytes, inspection_cache);
  } catch (const Exception& failure) {
    inspection_failure = std::string(failure.KindName()) + ": " + failure.Message();
  }
  try {
    description = DescribeImage(bytes, description_cache);
  } catch (const Exception& failure) {
    description_failure = std::string(failure.KindName()) + ": " + failure.Message();
  }
  if (!inspection_failure.empty()) {
    EXPECT_EQ(description_failure, inspection_failure);
    return false;
  }
  EXPECT_EQ(description_failure, "");
  switch (outcome.kind) {
    case OutcomeKind::kAssembly:
      EXPECT_EQ(description.kind, Kind::kAssembly) << description.message;
      EXPECT_EQ(description.framework + ", v" + Version(description.version), outcome.text);
      break;
    case OutcomeKind::kMalformed:
      if (outcome.text == kNotAnAssemblyMessage) {
        EXPECT_EQ(description.kind, Kind::kModule) << description.message;
      } else {
        EXPECT_EQ(description.kind, Kind::kMalformed);
        EXPECT_EQ(description.message, outcome.text);
      }
      break;
    case OutcomeKind::kNotAnAssembly:
      EXPECT_TRUE(description.kind == Kind::kNativeImage || description.kind == Kind::kNotAnImage)
          << static_cast<int>(description.kind);
      break;
  }
  if (real_file) {
    EXPECT_EQ(description.unread, 0U);
  }
  return description.unread != 0;
}

TEST(DescriptionAgreesTest, RealFilesOfTestData) {
  int assemblies = 0;
  for (const auto& path : FilesBelow(TARVEL_TEST_DATA_DIR)) {
    if (path.extension() == ".tsv" || path.extension() == ".md" || path.extension() == ".keys") continue;
    EXPECT_FALSE(CheckAgreement(path, true));
    FrameworkCache cache;
    assemblies += DescribeImage(ReadBytes(path), cache).kind == Kind::kAssembly ? 1 : 0;
  }
  EXPECT_GE(assemblies, 25) << "the corpus's assemblies were read";
}

TEST(DescriptionAgreesTest, FuzzCorpusAndRegressionInputs) {
  int files = 0;
  int with_unread = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    for (const auto& path : FilesBelow(std::filesystem::path(TARVEL_FUZZ_DIR) / folder)) {
      ++files;
      with_unread += CheckAgreement(path, false) ? 1 : 0;
    }
  }
  EXPECT_GT(files, 100);
  // Most inputs are read whole; some have a name or a reference past its heap.
  EXPECT_GT(with_unread, 0);
  EXPECT_LT(with_unread * 4, files) << with_unread << " of " << files;
}

}  // namespace
}  // namespace tarvel

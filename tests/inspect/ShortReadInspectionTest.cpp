// The inspection of real files over reads that return fewer bytes than
// asked (platform::SetReadSizeLimit): the same report, or the same failure,
// as over full reads, on each platform's file reads.

#include <gtest/gtest.h>

#include <string>

#include "base/Exceptions.h"
#include "inspect/Inspection.h"
#include "platform/NativeString.h"
#include "platform/ReadTestHook.h"
#include "support/Corpus.h"

namespace tarvel {
namespace {

// The report text, the malformed image's message, "no assembly", or the
// failure's kind and message.
std::string Outcome(const platform::NativeString& path) {
  FrameworkCache cache;
  try {
    const InspectionOutcome outcome = InspectFile(path, cache);
    switch (outcome.kind) {
      case InspectionOutcome::Kind::kAssembly:
        return "report: " + outcome.text;
      case InspectionOutcome::Kind::kMalformed:
        return "malformed: " + outcome.text;
      case InspectionOutcome::Kind::kNotAnAssembly:
        break;
    }
    return "no assembly";
  } catch (const Exception& failure) {
    return std::string(failure.KindName()) + ": " + failure.Message();
  }
}

struct ReadSizeLimitReset {
  ~ReadSizeLimitReset() { platform::SetReadSizeLimit(0); }
};

TEST(ShortReadInspectionTest, EveryCorpusFileGivesWhatFullReadsGive) {
  const ReadSizeLimitReset reset;
  int assemblies = 0;
  for (const testing::CorpusRow& row : testing::ReadCorpus()) {
    SCOPED_TRACE(row["path"]);
    const std::string path_text = testing::TestDataPath(row["path"]);
    const platform::NativeString path = platform::FromDisplayText(path_text);
    platform::SetReadSizeLimit(0);
    const std::string full = Outcome(path);
    if (full.rfind("report: ", 0) == 0) ++assemblies;
    // A byte a read only where the file is small: each read is a system call.
    const bool small = testing::ReadWholeFile(path_text).size() <= 40000;
    for (const size_t limit : {size_t{1}, size_t{1000}, size_t{4095}}) {
      if (limit == 1 && !small) continue;
      SCOPED_TRACE(limit);
      platform::SetReadSizeLimit(limit);
      EXPECT_EQ(Outcome(path), full);
    }
  }
  EXPECT_GT(assemblies, 0) << "the corpus holds assemblies";
}

}  // namespace
}  // namespace tarvel

// Reads that return fewer bytes than asked, as a FUSE file system with
// direct I/O, a network file system or a read cut short by a signal give
// them. The tool runs as a child process through a seam (ShortReadsMain)
// that caps each read at a given size; whatever the size, its output must
// be byte for byte that of a run with full reads, in file mode and in
// folder mode, over a real tree holding every file of the test data.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Corpus.h"
#include "support/Subprocess.h"
#include "support/TempTree.h"

namespace tarvel::testing {
namespace {

namespace fs = std::filesystem;

void ExpectSameRun(const ProcessResult& capped, const ProcessResult& full) {
  EXPECT_FALSE(capped.timed_out);
  EXPECT_EQ(capped.signal, 0);
  EXPECT_EQ(capped.exit_status, full.exit_status);
  EXPECT_EQ(capped.output, full.output);
  EXPECT_EQ(capped.error, full.error);
}

TEST(ShortReadTest, AnyReadSizeGivesTheOutputOfFullReads) {
  TempTree tree;
  const std::string data = tree.Path("data");
  fs::copy(TestDataPath(""), data, fs::copy_options::recursive);
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  ASSERT_FALSE(files.empty());

  const ProcessResult full_scan = RunProcess(TARVEL_EXECUTABLE, {"-r", data});
  ASSERT_EQ(full_scan.exit_status, 0);
  // Not a vacuous comparison: the tree holds assemblies and malformed images.
  ASSERT_NE(full_scan.output.find("1. "), std::string::npos) << full_scan.output;
  ASSERT_NE(full_scan.error.find(": "), std::string::npos) << full_scan.error;
  std::vector<ProcessResult> full_files;
  for (const std::string& file : files) full_files.push_back(RunProcess(TARVEL_EXECUTABLE, {file}));

  for (const char* limit : {"1", "1000", "4095"}) {
    SCOPED_TRACE(std::string("at most ") + limit + " bytes a read");
    {
      SCOPED_TRACE("folder mode");
      ExpectSameRun(RunProcess(TARVEL_SHORT_READS_EXECUTABLE, {limit, "-r", data}), full_scan);
    }
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE("file mode: " + files[i]);
      ExpectSameRun(RunProcess(TARVEL_SHORT_READS_EXECUTABLE, {limit, files[i]}), full_files[i]);
    }
  }
}

}  // namespace
}  // namespace tarvel::testing

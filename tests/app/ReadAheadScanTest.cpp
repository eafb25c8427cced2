// The read-ahead changes nothing the tool shows: the tool with hints on
// from the first file (HintsAlwaysMain) gives the same bytes as the tool
// over a tree of the corpus files with a FIFO, a device, links that lead
// nowhere and to a FIFO among them, and files cut short after their hint
// are inspected as they then are.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Corpus.h"
#include "support/Subprocess.h"
#include "support/TempTree.h"

namespace tarvel::testing {
namespace {

// The corpus files in two folders, the second with sub-folders, and entries
// that are no file.
void MakeCorpusTree(TempTree& tree) {
  int i = 0;
  for (const CorpusRow& row : ReadCorpus()) {
    const std::string folder = i % 3 == 0 ? "one" : (i % 3 == 1 ? "two" : "two/deeper");
    tree.MakeFolders(folder);
    std::filesystem::copy_file(TestDataPath(row["path"]), tree.Path(folder + "/f" + std::to_string(i) + ".dll"));
    ++i;
  }
  tree.MakeFifo("one/fifo").MakeFifo("two/fifo").Symlink("one/dangling", "nowhere").Symlink("two/to-fifo", "fifo");
  // As root, a device too (opening it ahead would be a fault).
  static_cast<void>(::mknod(tree.Path("one/device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)));
}

// Splits off the hinted tool's last line, "hinted: N"; returns N.
int TakeHintedCount(std::string& error) {
  const size_t start = error.rfind("hinted: ");
  if (start == std::string::npos) return -1;
  const int count = std::stoi(error.substr(start + 8));
  error.erase(start);
  return count;
}

TEST(ReadAheadScanTest, HintsOnGiveTheSameBytesAsHintsOff) {
  TempTree tree;
  MakeCorpusTree(tree);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-r", tree.Root()}, std::vector<std::string>{"-r", "-d", tree.Root() + "/two"},
        std::vector<std::string>{tree.Root() + "/one"}}) {
    SCOPED_TRACE(arguments.front() + " " + arguments.back());
    const ProcessResult plain = RunProcess(TARVEL_EXECUTABLE, arguments);
    std::vector<std::string> hinted_arguments{"keep"};
    hinted_arguments.insert(hinted_arguments.end(), arguments.begin(), arguments.end());
    ProcessResult hinted = RunProcess(TARVEL_HINTS_EXECUTABLE, hinted_arguments);
    ASSERT_FALSE(hinted.timed_out);
    EXPECT_GT(TakeHintedCount(hinted.error), 10);
    EXPECT_EQ(hinted.output, plain.output);
    EXPECT_EQ(hinted.exit_status, plain.exit_status);
    if (arguments.size() > 1 && arguments[1] == "-d") {
      // The count line ends with the elapsed time.
      EXPECT_EQ(hinted.error.substr(0, hinted.error.find("Elapsed")),
                plain.error.substr(0, plain.error.find("Elapsed")));
    } else {
      EXPECT_EQ(hinted.error, plain.error);
    }
    EXPECT_GT(plain.output.size(), 500u);
  }
}

TEST(ReadAheadScanTest, FilesCutAfterTheirHintAreInspectedAsTheyThenAre) {
  TempTree tree;
  MakeCorpusTree(tree);
  const ProcessResult before = RunProcess(TARVEL_EXECUTABLE, {"-r", tree.Root()});
  ProcessResult hinted = RunProcess(TARVEL_HINTS_EXECUTABLE, {"cut", "-r", tree.Root()});
  EXPECT_GT(TakeHintedCount(hinted.error), 10);
  // The tree now holds the cut files: the plain tool over it must say what
  // the hinted run said as it went.
  const ProcessResult after = RunProcess(TARVEL_EXECUTABLE, {"-r", tree.Root()});
  EXPECT_EQ(hinted.output, after.output);
  EXPECT_EQ(hinted.error, after.error);
  EXPECT_EQ(hinted.exit_status, after.exit_status);
  EXPECT_NE(after.output, before.output) << "no file was cut";
}

}  // namespace
}  // namespace tarvel::testing

// The argument table of the built tool, run as a child process.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/ExpectedOutput.h"
#include "support/Subprocess.h"
#include "support/TempTree.h"

namespace tarvel::app {
namespace {

using testing::OutputTarget;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempTree;

const std::string kUsage(testing::kExpectedUsage);
// Both error texts stand before the usage, and the table expects them on standard output.
const std::string kNoPath = "Error: No path.\r\n" + kUsage;
const std::string kPathNotExist = "Error: Path not exist.\r\n" + kUsage;

// Checks here, for each test in this file, that the child ended by itself in time. The checks
// don't stop the test, so the caller still gets the result to compare.
ProcessResult RunTarvel(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
  ProcessResult result = RunProcess(TARVEL_EXECUTABLE, arguments, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0);
  return result;
}

TEST(CommandLineTest, ArgumentTable) {
  TempTree tree;
  // file.txt does exist, so the "file.txt/" case turns on the trailing separator alone.
  tree.MakeFolders("empty").Touch("file.txt", "text");
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    int exit_status;
  };
  // 255 and 254 are -1 and -2 cut to the low byte of the exit status. The rows fix the precedence:
  // -h wins wherever it stands, even after a missing path; options are case-sensitive, so "-D"
  // counts as a path; the first path decides, even an empty one, and later ones are ignored.
  const Case cases[] = {
      {{}, kNoPath, 255},
      {{"-d", "-r"}, kNoPath, 255},
      {{"-h"}, kUsage, 0},
      {{"missing", "-h"}, kUsage, 0},
      {{"-r", "-h", "-d", "empty"}, kUsage, 0},
      {{"-D", "empty"}, kPathNotExist, 254},
      {{"missing"}, kPathNotExist, 254},
      {{""}, kPathNotExist, 254},
      {{"", "empty"}, kPathNotExist, 254},
      {{"missing", "empty"}, kPathNotExist, 254},
      {{"file.txt/"}, kPathNotExist, 254},
      {{"empty"}, "", 0},
      {{"empty/"}, "", 0},
      {{"-r", "empty//", "missing"}, "", 0},
      {{tree.Path("empty")}, "", 0},
  };
  ProcessOptions options;
  // The relative paths in the table name something only when the child starts in the tree's root.
  options.working_directory = tree.root();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = RunTarvel(c.arguments, options);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.exit_status, c.exit_status);
  }
}

TEST(CommandLineTest, DebugCountLineOnAnEmptyFolder) {
  TempTree tree;
  const ProcessResult result = RunTarvel({tree.root(), "-d"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  // The fraction is optional in the pattern, so a time of whole seconds matches too.
  EXPECT_TRUE(std::regex_match(result.error, std::regex("Count: 0, Elapsed: 00:00:\\d\\d(\\.\\d{7})?\r\n")))
      << result.error;
}

TEST(CommandLineTest, ScanWithMoreSubfoldersThanTheOpenFileLimit) {
  TempTree tree;
  // Makes 600 folders and no file, so the count stays 0 while 300 sub-folders wait at the first
  // level, far above the limit of 64.
  for (int i = 0; i < 300; ++i) tree.MakeFolders(std::string("f").append(std::to_string(i)).append("/g"));
  ProcessOptions limited;
  limited.open_file_limit = 64;
  const ProcessResult result = RunTarvel({"-r", "-d", tree.root()}, limited);
  EXPECT_EQ(result.exit_status, 0);
  // Finding the text at position 0 tests the prefix only, as the elapsed time varies.
  EXPECT_EQ(result.error.rfind("Count: 0, Elapsed: ", 0), 0u) << result.error;
}

TEST(CommandLineTest, ConsoleFailuresOfStandardOutput) {
  struct Case {
    OutputTarget target;
    int exit_status;
    std::string error;
  };
  const Case cases[] = {
      // The reader went away or there is no stream: the usage is dropped.
      {OutputTarget::kClosedPipe, 0, ""},
      {OutputTarget::kClosed, 0, ""},
      // Any other write failure goes to the top-level handler.
      {OutputTarget::kDevFull, 1, "IOException: No space left on device\r\n   at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.target));
    ProcessOptions options;
    options.output = c.target;
    // -h needs no path and prints the usage, so the write to standard output is the step that can
    // fail.
    const ProcessResult result = RunTarvel({"-h"}, options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    // The expected text for the full device ends at "at ", so only that many characters are
    // compared.
    EXPECT_EQ(result.error.substr(0, c.error.size()), c.error);
  }
}

}  // namespace
}  // namespace tarvel::app

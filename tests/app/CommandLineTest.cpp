// The argument table of the built tool, run as a child process.

#include <gtest/gtest.h>

#include <optional>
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
const std::string kNoPath = "Error: No path.\r\n" + kUsage;
const std::string kPathNotExist = "Error: Path not exist.\r\n" + kUsage;

ProcessResult RunTarvel(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
  ProcessResult result = RunProcess(TARVEL_EXECUTABLE, arguments, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0);
  return result;
}

TEST(CommandLineTest, ArgumentTable) {
  TempTree tree;
  tree.MakeFolders("empty").Touch("file.txt", "text");
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    int exit_status;
  };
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
  EXPECT_TRUE(std::regex_match(result.error, std::regex("Count: 0, Elapsed: 00:00:\\d\\d(\\.\\d{7})?\r\n")))
      << result.error;
}

TEST(CommandLineTest, ScanWithMoreSubfoldersThanTheOpenFileLimit) {
  TempTree tree;
  for (int i = 0; i < 300; ++i) tree.MakeFolders(std::string("f").append(std::to_string(i)).append("/g"));
  ProcessOptions limited;
  limited.open_file_limit = 64;
  const ProcessResult result = RunTarvel({"-r", "-d", tree.root()}, limited);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error.rfind("Count: 0, Elapsed: ", 0), 0u) << result.error;
}

// Each row a real run of the tool whose standard output fails in one way:
// the whole of standard error (the failure's first line, then the line that
// tells where it was raised) and the exit status.
TEST(CommandLineTest, ConsoleFailuresOfStandardOutput) {
  constexpr unsigned long kLimit = 16;
  struct Case {
    const char* label;
    OutputTarget target;
    std::optional<unsigned long> file_size_limit;
    int exit_status;
    std::string failure;  // the description's first line; empty: no description
  };
  const Case cases[] = {
      // The reader went away or there is no stream: the usage is dropped.
      {"closed pipe", OutputTarget::kClosedPipe, {}, 0, ""},
      {"closed stream", OutputTarget::kClosed, {}, 0, ""},
      {"socket reset by its reader", OutputTarget::kResetSocket, {}, 0, ""},
      // Any other write failure goes to the top-level handler, which says
      // which stream failed.
      {"full disk", OutputTarget::kDevFull, {}, 1, "IOException: No space left on device (writing to standard output)"},
      {"file-size limit", OutputTarget::kFile, kLimit, 1, "IOException: File too large (writing to standard output)"},
      {"file without a limit", OutputTarget::kFile, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessOptions options;
    options.output = c.target;
    options.file_size_limit = c.file_size_limit;
    const ProcessResult result = RunTarvel({"-h"}, options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    if (c.failure.empty()) {
      EXPECT_EQ(result.error, "");
    } else {
      EXPECT_EQ(result.error.substr(0, c.failure.size() + 2), c.failure + "\r\n");
      EXPECT_TRUE(std::regex_match(result.error.substr(c.failure.size()), std::regex("\r\n   at [^\r\n]+\r\n")))
          << result.error;
    }
    if (c.target == OutputTarget::kFile) {
      // Up to the limit the usage is written; the write past it fails.
      EXPECT_EQ(result.output, c.file_size_limit ? kUsage.substr(0, kLimit) : kUsage);
    }
  }
}

}  // namespace
}  // namespace tarvel::app

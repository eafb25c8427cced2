// The argument table of the built tool, run as a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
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
  options.working_directory = tree.Root();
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
  const ProcessResult result = RunTarvel({tree.Root(), "-d"});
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
  const ProcessResult result = RunTarvel({"-r", "-d", tree.Root()}, limited);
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

// A FIFO named as the path is read like a file: its first two bytes decide,
// whenever they come. The writer is connected before the tool starts (the
// test holds a reading end open meanwhile, which it never reads) and writes
// only later, so the tool's first read finds no bytes yet: that read waits
// for them rather than failing with "Resource temporarily unavailable".
// Nothing but "MZ" at the start reaches the seek back; a FIFO without a
// writer is no assembly.
TEST(CommandLineTest, FifoGivenAsThePath) {
  struct Case {
    const char* name;
    std::optional<std::string> written;  // none: no writer at all
    std::string output;
    int exit_status;
    std::string error_start;
  };
  const Case cases[] = {
      {"no writer", std::nullopt, "\r\n", 0, ""},
      {"a writer that writes nothing", std::string(), "\r\n", 0, ""},
      {"two bytes that are not MZ, late", std::string("ab"), "\r\n", 0, ""},
      {"MZ, late", std::string("MZ\x90\x00", 4), "", 1, "NotSupportedException: Stream does not support seeking."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.MakeFifo("pipe.dll");
    const std::string fifo = tree.Path("pipe.dll");
    int held_reader = -1;
    int writer_fd = -1;
    std::thread writer;
    if (c.written) {
      held_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(held_reader, 0);
      writer_fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer_fd, 0);
      writer = std::thread([writer_fd, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!c.written->empty()) {
          EXPECT_EQ(::write(writer_fd, c.written->data(), c.written->size()), static_cast<ssize_t>(c.written->size()));
        }
        ::close(writer_fd);
      });
    }
    const ProcessResult result = RunTarvel({fifo});
    if (writer.joinable()) writer.join();
    if (held_reader >= 0) ::close(held_reader);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.error.substr(0, c.error_start.size()), c.error_start) << result.error;
    if (c.error_start.empty()) {
      EXPECT_EQ(result.error, "");
    }
  }
}
}  // namespace
}  // namespace tarvel::app

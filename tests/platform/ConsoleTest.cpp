/*
 * Checks what console writes put on the standard descriptors by pointing one at a file, a pipe or
 * /dev/full while the write runs. Each test keeps the redirection in an inner block, so the real
 * stream is back before results are checked and GoogleTest can print a failure. The test owns the
 * target descriptor and closes it after that block.
 */
#include "platform/Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/Exceptions.h"
#include "support/Corpus.h"
#include "support/TempTree.h"

namespace tarvel::platform {
namespace {

// Points standard output (or another standard descriptor) at another
// descriptor for the life of the object.
class RedirectedOutput {
 public:
  explicit RedirectedOutput(int target, int descriptor = STDOUT_FILENO)
      : descriptor_(descriptor), saved_(::dup(descriptor)) {
    // Text still buffered by stdio would otherwise come out in the new target after the switch.
    std::fflush(nullptr);
    ::dup2(target, descriptor_);
  }
  ~RedirectedOutput() {
    ::dup2(saved_, descriptor_);
    ::close(saved_);
  }

 private:
  int descriptor_;
  // Duplicate taken before the switch, from which the destructor restores the original stream.
  int saved_;
};

TEST(ConsoleTest, LinesEndWithCarriageReturnLineFeedAndTextIsWrittenAsGiven) {
  testing::TempTree tree;
  const std::string path = tree.Path("out");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string large(300'000, 'x');
  {
    RedirectedOutput redirected(fd);
    ConsoleWriteLine(ConsoleStream::kOutput, "1. a\\b.dll: .NET Core 8.0, v1.0.0.0");
    ConsoleWrite(ConsoleStream::kOutput, "caf\xC3\xA9");
    ConsoleWriteLine(ConsoleStream::kOutput, "");
    ConsoleWrite(ConsoleStream::kOutput, large);
  }
  ::close(fd);
  // Only ConsoleWriteLine adds CR LF: the one after the accented word comes from the empty line,
  // and the large text ends bare.
  EXPECT_EQ(testing::ReadWholeFile(path), "1. a\\b.dll: .NET Core 8.0, v1.0.0.0\r\ncaf\xC3\xA9\r\n" + large);
}

TEST(ConsoleTest, WriteToAPipeWithoutReaderIsDropped) {
  // As RunMain does, so that EPIPE comes back instead of the signal.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  bool raised = false;
  {
    RedirectedOutput redirected(fds[1]);
    try {
      ConsoleWriteLine(ConsoleStream::kOutput, "lost");
    } catch (const IOException&) {
      raised = true;
    }
  }
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_FALSE(raised);
}

// The failure names the stream whose write failed, after the system's text.
TEST(ConsoleTest, OtherWriteFailuresRaiseIOExceptionNamingTheStream) {
  struct Case {
    ConsoleStream stream;
    int descriptor;
    const char* message;
  };
  const Case cases[] = {
      {ConsoleStream::kOutput, STDOUT_FILENO, "No space left on device (writing to standard output)"},
      {ConsoleStream::kError, STDERR_FILENO, "No space left on device (writing to standard error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Opening /dev/full succeeds, but writes to it fail with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    // Stays empty if nothing is thrown, so the comparison below fails then too.
    std::string message;
    {
      RedirectedOutput redirected(fd, c.descriptor);
      try {
        ConsoleWriteLine(c.stream, "no room");
      } catch (const IOException& failure) {
        message = failure.Message();
      }
    }
    ::close(fd);
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace tarvel::platform

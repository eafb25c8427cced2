/*
 * Checks console output, process exit, argument passing and the clock on Windows. For the output
 * tests StdHandleSwap puts the write end of a Pipe in place of a standard handle, the console
 * functions write to it, and Drain collects the bytes for comparison. The swap has to end before
 * Drain, which closes the handle that was swapped in. The standard handles belong to the whole
 * process, so each swap is tied to a scope.
 */
#include "platform/Console.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/win32/TempFolder.h"

#include <shellapi.h>

namespace tarvel::platform {
namespace {

// Puts `handle` in place of a standard handle for the life of the object.
class StdHandleSwap {
 public:
  // previous_ is read in the initialiser list, before the body replaces the handle; the other way
  // round the destructor would restore the replacement.
  StdHandleSwap(DWORD which, HANDLE handle) : which_(which), previous_(GetStdHandle(which)) {
    SetStdHandle(which, handle);
  }
  StdHandleSwap(const StdHandleSwap&) = delete;
  StdHandleSwap& operator=(const StdHandleSwap&) = delete;
  ~StdHandleSwap() { SetStdHandle(which_, previous_); }

 private:
  DWORD which_;
  HANDLE previous_;
};

struct Pipe {
  // The test writes and reads on one thread, so the pipe is asked for 64 KiB of buffer: the short
  // lines must fit without a reader.
  Pipe() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 16)); }
  // A null handle marks an end that was already closed, so code that closes one early must also
  // clear it.
  ~Pipe() {
    if (read != nullptr) CloseHandle(read);
    if (write != nullptr) CloseHandle(write);
  }
  // The write end is closed first. While it stays open, ReadFile on an empty pipe waits for more
  // data; once it is closed, ReadFile hands over what is left and then fails, which ends the loop.
  std::string Drain() {
    CloseHandle(write);
    write = nullptr;
    std::string bytes;
    char buffer[256];
    DWORD count = 0;
    while (ReadFile(read, buffer, sizeof buffer, &count, nullptr) && count > 0) bytes.append(buffer, count);
    return bytes;
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

TEST(ConsoleTest, LinesEndWithCrLfOnTheirOwnStream) {
  Pipe output;
  Pipe error;
  {
    // The inner scope puts the standard handles back before Drain closes the pipes' write ends.
    StdHandleSwap out(STD_OUTPUT_HANDLE, output.write);
    StdHandleSwap err(STD_ERROR_HANDLE, error.write);
    ConsoleWriteLine(ConsoleStream::kOutput, "1. tools\\a.dll: .NET Core 8.0, v1.0.0.0");
    ConsoleWrite(ConsoleStream::kError, "Count: 1");
    ConsoleWriteLine(ConsoleStream::kError, ", Elapsed: 00:00:01");
    ConsoleWriteLine(ConsoleStream::kOutput, "");
  }
  EXPECT_EQ(output.Drain(), "1. tools\\a.dll: .NET Core 8.0, v1.0.0.0\r\n\r\n");
  EXPECT_EQ(error.Drain(), "Count: 1, Elapsed: 00:00:01\r\n");
}

TEST(ConsoleTest, RedirectedTextIsInTheOutputCodePageWithoutByteOrderMark) {
  // GetConsoleOutputCP gives 0 when the process has no console, and the ANSI code page is then the
  // one expected.
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetACP();
  struct Case {
    UINT code_page;
    const char* bytes;  // "café\r\n" in that code page
  };
  constexpr Case kCases[] = {
      {CP_UTF8, "caf\xc3\xa9\r\n"},
      {437, "caf\x82\r\n"},
      {850, "caf\x82\r\n"},
      {1252, "caf\xe9\r\n"},
  };
  const Case* known = nullptr;
  for (const Case& c : kCases) {
    if (c.code_page == code_page) known = &c;
  }
  if (known == nullptr) GTEST_SKIP() << "no expectation for code page " << code_page;
  Pipe output;
  {
    StdHandleSwap out(STD_OUTPUT_HANDLE, output.write);
    ConsoleWriteLine(ConsoleStream::kOutput, "caf\xc3\xa9");
  }
  // The whole output is compared, so a byte order mark in front of "caf" would fail here.
  EXPECT_EQ(output.Drain(), known->bytes);
}

TEST(ConsoleTest, WritesToAClosedPipeAreDropped) {
  Pipe output;
  // With no read end left, writes to the pipe fail. Clearing the field keeps the destructor from
  // closing the handle twice.
  CloseHandle(output.read);
  output.read = nullptr;
  StdHandleSwap out(STD_OUTPUT_HANDLE, output.write);
  EXPECT_NO_THROW(ConsoleWriteLine(ConsoleStream::kOutput, "gone"));
  EXPECT_NO_THROW(ConsoleWrite(ConsoleStream::kOutput, "still gone"));
}

TEST(ConsoleTest, AMissingOrUnwritableStreamIsDropped) {
  Pipe pipe;
  // Three ways to have no usable stream: no handle, an invalid one, and a real handle that was
  // opened for reading and refuses writes.
  const HANDLE cases[] = {nullptr, INVALID_HANDLE_VALUE, pipe.read};
  for (HANDLE handle : cases) {
    SCOPED_TRACE(reinterpret_cast<intptr_t>(handle));
    StdHandleSwap err(STD_ERROR_HANDLE, handle);
    EXPECT_NO_THROW(ConsoleWriteLine(ConsoleStream::kError, "nowhere"));
  }
}

TEST(ProcessTest, ExitStatusKeepsAll32Bits) {
  constexpr int32_t kCodes[] = {0, -1, -2, INT32_MIN};
  for (int32_t code : kCodes) EXPECT_EQ(ToProcessExitStatus(code), code);
}

// Writes to stderr because EXPECT_EXIT matches its pattern against the stderr of the child
// process.
void NotifyAtExit() { std::fputs("exit notification ran", stderr); }

TEST(ProcessDeathTest, ExitProcessEndsWithTheExactCodeAfterExitNotifications) {
  constexpr int32_t kCodes[] = {-1, -2, INT32_MIN};
  for (int32_t code : kCodes) {
    SCOPED_TRACE(code);
    // The block runs in a child process, so neither the exit nor the atexit registration touches
    // the test runner. The pattern fails if the process ends without running its exit handlers.
    EXPECT_EXIT(
        {
          std::atexit(NotifyAtExit);
          ExitProcess(code);
        },
        ::testing::ExitedWithCode(code), "exit notification ran");
  }
}

std::vector<NativeString> g_seen_arguments;

// Returns an unusual value so that the test can tell that RunMain hands the result back unchanged.
int32_t RecordArguments(const std::vector<NativeString>& arguments) {
  g_seen_arguments = arguments;
  return INT32_MIN;
}

TEST(ProcessTest, RunMainPassesTheWideArgumentsWithoutTheProgramName) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(words, nullptr);
  // Skips the program name and copies the words, which must happen before LocalFree releases the
  // array they live in.
  const std::vector<NativeString> expected(words + 1, words + count);
  LocalFree(words);
  // The count and array passed are empty, so the arguments seen must come from the process's own
  // command line.
  EXPECT_EQ(RunMain(0, nullptr, RecordArguments), INT32_MIN);
  EXPECT_EQ(g_seen_arguments, expected);
}

TEST(ClockTest, CounterRunsForwardAtItsFrequency) {
  EXPECT_GT(MonotonicCounterFrequency(), 0);
  const int64_t first = MonotonicCounter();
  const int64_t second = MonotonicCounter();
  EXPECT_GT(first, 0);
  EXPECT_GE(second, first);
}

}  // namespace
}  // namespace tarvel::platform

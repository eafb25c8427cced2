// The tool run as a child process with CreateProcessW: the exact 32-bit
// exit code and the bytes of both standard streams.

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NativeString.h"
#include "platform/win32/TempFolder.h"

namespace tarvel::app {
namespace {

using platform::FromDisplayText;
using platform::ToDisplayText;
using testing::Extended;
using testing::TempFolder;

const std::string kUsage =
    "Usage: Tarvel [-d][-r] path\r\n\r\n-d      Output debug messages.\r\n-h      Display usage.\r\n"
    "-r      Recursive to sub-folders.\r\npath    File or Folder.\r\n";
const std::string kNoPath = "Error: No path.\r\n" + kUsage;
const std::string kPathNotExist = "Error: Path not exist.\r\n" + kUsage;

enum class Output { kCapture, kMerged, kClosedPipe };

struct Result {
  std::string output;
  std::string error;
  int32_t exit_code = 0;
};

// One argument in the quoting that CommandLineToArgvW undoes.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

struct Pipe {
  Pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    if (read != nullptr) CloseHandle(read);
    if (write != nullptr) CloseHandle(write);
  }
  void CloseWrite() {
    CloseHandle(write);
    write = nullptr;
  }
  void CloseRead() {
    CloseHandle(read);
    read = nullptr;
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

std::string ReadAll(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD count = 0;
  while (handle != nullptr && ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.append(buffer, count);
  }
  return bytes;
}

Result RunTool(const char* executable, const std::vector<std::wstring>& arguments,
           const std::wstring& working_directory = L"", Output output = Output::kCapture) {
  std::wstring command_line = Quote(FromDisplayText(executable));
  for (const std::wstring& argument : arguments) command_line += L" " + Quote(argument);

  Pipe out;
  Pipe err;
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  SetHandleInformation(null_input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  if (output == Output::kClosedPipe) out.CloseRead();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = output == Output::kMerged ? err.write : out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      working_directory.empty() ? nullptr : working_directory.c_str(), &startup,
                                      &process);
  const DWORD start_error = GetLastError();
  CloseHandle(null_input);
  out.CloseWrite();
  err.CloseWrite();
  Result result;
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << start_error;
    return result;
  }
  CloseHandle(process.hThread);
  // Both pipes are drained at once so that neither can fill and stall the child.
  std::thread error_reader([&] { result.error = ReadAll(err.read); });
  result.output = ReadAll(out.read);
  error_reader.join();
  if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    ADD_FAILURE() << "the child did not end";
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.exit_code = static_cast<int32_t>(code);
  return result;
}

std::string Display(const std::wstring& text) { return ToDisplayText(text); }

TEST(ToolProcessTest, ArgumentTable) {
  TempFolder folder;
  folder.MakeFolder(L"empty");
  folder.Touch(L"file.txt", "text");
  struct Case {
    std::vector<std::wstring> arguments;
    std::string output;
    int32_t exit_code;
  };
  const Case cases[] = {
      {{}, kNoPath, -1},
      {{L"-d", L"-r"}, kNoPath, -1},
      {{L"-h"}, kUsage, 0},
      {{L"missing", L"-h"}, kUsage, 0},
      {{L"-r", L"-h", L"-d", L"empty"}, kUsage, 0},
      {{L"-D", L"empty"}, kPathNotExist, -2},
      {{L"/d", L"empty"}, kPathNotExist, -2},
      {{L"missing"}, kPathNotExist, -2},
      {{L""}, kPathNotExist, -2},
      {{L"", L"empty"}, kPathNotExist, -2},
      {{L"file.txt\\"}, kPathNotExist, -2},
      {{L"file.txt/"}, kPathNotExist, -2},
      {{L"empty"}, "", 0},
      {{L"empty\\"}, "", 0},
      {{L"empty/"}, "", 0},
      {{L"EMPTY"}, "", 0},
      {{L"-r", L"empty\\\\", L"missing"}, "", 0},
      {{folder / L"empty"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments.size()) +
                 (c.arguments.empty() ? std::string() : " first: " + Display(c.arguments[0])));
    const Result result = RunTool(TARVEL_EXECUTABLE, c.arguments, folder.Path());
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

TEST(ToolProcessTest, DebugCountLineOnAnEmptyFolder) {
  TempFolder folder;
  const Result result = RunTool(TARVEL_EXECUTABLE, {folder.Path(), L"-d"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(std::regex_match(result.error, std::regex("Count: 0, Elapsed: 00:00:\\d\\d(\\.\\d{7})?\r\n")))
      << result.error;
}

TEST(ToolProcessTest, AClosedStandardOutputDropsTheText) {
  const Result result = RunTool(TARVEL_EXECUTABLE, {L"-h"}, L"", Output::kClosedPipe);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.error, "");
}

TEST(ToolProcessTest, FileMode) {
  TempFolder folder;
  folder.Touch(L"a.dll", "ASM:.NET Core 8.0, v1.0.0.0");
  folder.Touch(L"t.txt", "text");
  folder.Touch(L"bad.dll", "BAD");
  struct Case {
    std::wstring path;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {L"a.dll", ".NET Core 8.0, v1.0.0.0\r\n", ""},
      {L".\\A.DLL", ".NET Core 8.0, v1.0.0.0\r\n", ""},
      {L"t.txt", "\r\n", ""},
      {L"bad.dll", "\r\n", "bad.dll: Image is too small.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Display(c.path));
    const Result result = RunTool(TARVEL_FAKE_EXECUTABLE, {c.path}, folder.Path());
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(ToolProcessTest, HiddenAndSystemEntriesAreNeitherInspectedNorEntered) {
  TempFolder folder;
  folder.Touch(L"a.dll", "ASM:A");
  folder.Touch(L"h.dll", "ASM:H");
  folder.SetAttributes(L"h.dll", FILE_ATTRIBUTE_HIDDEN);
  folder.Touch(L"s.dll", "ASM:S");
  folder.SetAttributes(L"s.dll", FILE_ATTRIBUTE_SYSTEM);
  folder.MakeFolder(L"sub");
  folder.Touch(L"sub\\b.dll", "ASM:B");
  folder.MakeFolder(L"hidden");
  folder.Touch(L"hidden\\c.dll", "ASM:C");
  folder.SetAttributes(L"hidden", FILE_ATTRIBUTE_HIDDEN);
  folder.MakeFolder(L"system");
  folder.Touch(L"system\\d.dll", "ASM:D");
  folder.SetAttributes(L"system", FILE_ATTRIBUTE_SYSTEM);

  const Result recursive = RunTool(TARVEL_FAKE_EXECUTABLE, {L"-r", L"."}, folder.Path());
  EXPECT_EQ(recursive.output, "1. .\\a.dll: A\r\n2. .\\sub\\b.dll: B\r\n");
  EXPECT_EQ(recursive.error, "");
  EXPECT_EQ(recursive.exit_code, 0);

  const Result flat = RunTool(TARVEL_FAKE_EXECUTABLE, {L"."}, folder.Path());
  EXPECT_EQ(flat.output, "1. .\\a.dll: A\r\n");
}

TEST(ToolProcessTest, YieldedPathsKeepThePathAsTyped) {
  TempFolder folder;
  folder.MakeFolder(L"tools");
  folder.MakeFolder(L"tools\\sub");
  folder.Touch(L"tools\\a.dll", "ASM:A");
  folder.Touch(L"tools\\sub\\b.dll", "ASM:B");
  struct Case {
    std::wstring path;
    std::wstring working_directory;
    std::string output;
  };
  const std::wstring tools = folder / L"tools";
  const Case cases[] = {
      {L"tools", folder.Path(), "1. tools\\a.dll: A\r\n2. tools\\sub\\b.dll: B\r\n"},
      {L"tools\\", folder.Path(), "1. tools\\a.dll: A\r\n2. tools\\sub\\b.dll: B\r\n"},
      {L"tools/", folder.Path(), "1. tools/a.dll: A\r\n2. tools/sub\\b.dll: B\r\n"},
      {L"Tools", folder.Path(), "1. Tools\\a.dll: A\r\n2. Tools\\sub\\b.dll: B\r\n"},
      {L".", tools, "1. .\\a.dll: A\r\n2. .\\sub\\b.dll: B\r\n"},
      {L".\\sub\\..", tools, "1. .\\sub\\..\\a.dll: A\r\n2. .\\sub\\..\\sub\\b.dll: B\r\n"},
      {tools, L"", "1. " + Display(tools) + "\\a.dll: A\r\n2. " + Display(tools) + "\\sub\\b.dll: B\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Display(c.path));
    const Result result = RunTool(TARVEL_FAKE_EXECUTABLE, {L"-r", c.path}, c.working_directory);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(ToolProcessTest, AFileHeldOpenForWritingEndsTheRun) {
  TempFolder folder;
  folder.Touch(L"a.dll", "ASM:A");
  folder.MakeFolder(L"sub");
  folder.Touch(L"sub\\locked.dll", "ASM:L");
  const std::wstring locked = folder / L"sub\\locked.dll";
  HANDLE writer = CreateFileW(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Result result = RunTool(TARVEL_FAKE_EXECUTABLE, {L"-r", L"-d", folder.Path()});
  CloseHandle(writer);
  EXPECT_EQ(result.output, "1. " + Display(folder / L"a.dll") + ": A\r\n");
  const std::string first_line = "IOException: The process cannot access the file '" + Display(locked) +
                                 "' because it is being used by another process.\r\n";
  EXPECT_EQ(result.error.substr(0, first_line.size()), first_line);
  EXPECT_EQ(result.error.find("Count:"), std::string::npos) << "no count line after a failure";
  EXPECT_EQ(result.error.substr(result.error.size() - 2), "\r\n");
  EXPECT_EQ(result.exit_code, INT32_MIN);
}

TEST(ToolProcessTest, PathsLongerThanMaxPath) {
  TempFolder folder;
  const std::wstring segment(100, L'x');
  std::wstring relative = segment;
  folder.MakeFolder(relative);
  relative += L"\\" + segment;
  folder.MakeFolder(relative);
  relative += L"\\" + segment;
  folder.MakeFolder(relative);
  folder.Touch(relative + L"\\deep.dll", "ASM:Deep");
  const std::wstring deep = folder / (relative + L"\\deep.dll");
  ASSERT_GT(deep.size(), 300u);

  const Result scan = RunTool(TARVEL_FAKE_EXECUTABLE, {L"-r", folder.Path(), L"-d"});
  EXPECT_EQ(scan.output, "1. " + Display(deep) + ": Deep\r\n");
  EXPECT_EQ(scan.error.rfind("Count: 1, Elapsed: ", 0), 0u) << scan.error;
  EXPECT_EQ(scan.exit_code, 0);

  const Result file = RunTool(TARVEL_FAKE_EXECUTABLE, {deep});
  EXPECT_EQ(file.output, "Deep\r\n");
  EXPECT_EQ(file.exit_code, 0);
}

TEST(ToolProcessTest, FailuresEndTheRunWithTheSmallestCode) {
  TempFolder folder;
  folder.Touch(L"alloc.dll", "ALLOC");
  const Result result = RunTool(TARVEL_FAKE_EXECUTABLE, {L"alloc.dll"}, folder.Path());
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error.rfind("std::bad_alloc: ", 0), 0u) << result.error;
  EXPECT_EQ(result.exit_code, INT32_MIN);
}

TEST(ToolProcessTest, MalformedLinesKeepTheirPlaceAmongReportLines) {
  TempFolder folder;
  folder.Touch(L"a.dll", "ASM:A");
  folder.MakeFolder(L"sub");
  folder.Touch(L"sub\\bad.dll", "BAD");
  folder.MakeFolder(L"sub\\sub2");
  folder.Touch(L"sub\\sub2\\b.dll", "ASM:B");
  const Result result = RunTool(TARVEL_FAKE_EXECUTABLE, {L"-r", L"."}, folder.Path(), Output::kMerged);
  EXPECT_EQ(result.error, "1. .\\a.dll: A\r\n.\\sub\\bad.dll: Image is too small.\r\n2. .\\sub\\sub2\\b.dll: B\r\n");
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
}  // namespace tarvel::app

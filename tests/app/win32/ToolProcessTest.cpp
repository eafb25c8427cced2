// The tool run as a child process with CreateProcessW over the real test
// files: the exact 32-bit exit code and the bytes of both standard streams.

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NativeString.h"
#include "platform/win32/TempFolder.h"
#include "support/Corpus.h"
#include "support/ExpectedOutput.h"

namespace tarvel::app {
namespace {

using platform::FromDisplayText;
using platform::ToDisplayText;
using testing::CorpusRow;
using testing::ReadCorpus;
using testing::TempFolder;
using testing::TestDataPath;

// Pinned text, shared by the rows below: the usage alone answers -h, and both argument errors
// print one message line followed by this same usage. ArgumentTable expects it on standard output,
// with standard error empty.
const std::string kUsage(testing::kExpectedUsage);
const std::string kNoPath = "Error: No path.\r\n" + kUsage;
const std::string kPathNotExist = "Error: Path not exist.\r\n" + kUsage;

// Where the child's standard output goes: to its own pipe, into the pipe of standard error so that
// the order between the two streams can be checked, or to a pipe whose read end is already closed.
enum class Output { kCapture, kMerged, kClosedPipe };

// With Output::kMerged the text of both streams is in `error` and `output` stays empty. With
// kClosedPipe `output` is empty too, since nobody can read it.
struct Result {
  std::string output;
  std::string error;
  int32_t exit_code = 0;
};

// One argument in the quoting that CommandLineToArgvW undoes.
std::wstring Quote(const std::wstring& argument) {
  // The quotes are added whatever the argument holds, so an empty argument becomes "" and still
  // reaches the tool as an argument of its own.
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      // Backslashes are only counted here, because how many to write depends on what follows them:
      // a quote, another character or the end.
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, the last one escaping the quote: one backslash
    // and a quote come out as three backslashes and the quote. Before another character the n
    // backslashes are written as they are.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// An anonymous pipe that owns both ends. An end closed early is set to null, so the destructor
// does not close the same handle twice.
struct Pipe {
  Pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0));
    // Both ends are created inheritable, then the read end is taken back. A child that inherited
    // it would itself keep the pipe open for reading, and its writes in the kClosedPipe case would
    // not fail.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  ~Pipe() {
    if (read != nullptr) CloseHandle(read);
    if (write != nullptr) CloseHandle(write);
  }
  // The parent must call this once the child has started. While the parent still holds a write
  // end, ReadAll never sees the end of the stream and blocks.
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

// Reads until the last write handle is closed, when ReadFile fails with a broken pipe. A null
// handle, as CloseRead leaves it, gives an empty string.
std::string ReadAll(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD count = 0;
  while (handle != nullptr && ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.append(buffer, count);
  }
  return bytes;
}

// Runs tarvel.exe; with Output::kMerged both streams go to `error`.
Result RunTool(const std::vector<std::wstring>& arguments, const std::wstring& working_directory = L"",
               Output output = Output::kCapture) {
  // CreateProcessW gets no separate application name, so it takes the program from this first
  // quoted token. The string is not const because CreateProcessW may write into the buffer it is
  // given.
  std::wstring command_line = Quote(FromDisplayText(TARVEL_EXECUTABLE));
  for (const std::wstring& argument : arguments) command_line += L" " + Quote(argument);

  Pipe out;
  Pipe err;
  // The child's input is the NUL device, so a read there ends at once instead of waiting on the
  // console of the test run. The handle has to be inheritable, like the write ends of the pipes.
  HANDLE null_input =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  SetHandleInformation(null_input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // The read end goes before the child starts, so even its first write meets a broken pipe.
  if (output == Output::kClosedPipe) out.CloseRead();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  // When merged, both streams share one write handle, so the bytes arrive in the order the child
  // wrote them. The `out` pipe then has no writer after CloseWrite and reads as empty.
  startup.hStdOutput = output == Output::kMerged ? err.write : out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     working_directory.empty() ? nullptr : working_directory.c_str(), &startup, &process);
  // Taken before the handles are closed, since those calls may replace the last error.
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
  // This thread reads one pipe while error_reader reads the other. The join must come before
  // `result` is returned, because the reader writes into result.error.
  result.output = ReadAll(out.read);
  error_reader.join();
  // Both streams have ended by now, so this wait covers only the rest of the child's exit.
  if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    ADD_FAILURE() << "the child did not end";
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // Windows hands the code back unsigned. 4294967295 becomes -1, and 0x80000000 becomes INT32_MIN,
  // the values the tests compare with.
  result.exit_code = static_cast<int32_t>(code);
  return result;
}

std::string Display(const std::wstring& text) { return ToDisplayText(text); }

// Names in a folder in the order FindFirstFileW lists them, which is the
// order the scan must follow.
std::vector<std::wstring> ListingOrder(const std::wstring& folder) {
  // Hidden and system entries and folders are in the list as well; callers pick out the names they
  // expect to see reported. A folder that cannot be listed gives an empty list.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// A file of tests/data and what corpus.tsv says the tool prints for it.
struct Sample {
  std::wstring source;  // absolute
  std::string report;   // empty: not an assembly
  std::string error;    // empty: no message
};

// Looks the file up by its path in the corpus table. An unknown path records a test failure and
// gives an empty Sample, so the caller goes on with blank expectations.
Sample SampleOf(const std::string& data_path) {
  for (const CorpusRow& row : ReadCorpus()) {
    if (row["path"] == data_path) {
      return {FromDisplayText(TestDataPath(data_path)), row["expected_output"], row["expected_stderr"]};
    }
  }
  ADD_FAILURE() << data_path << " is not in corpus.tsv";
  return {};
}

// The corpus is read on the first call and the result kept until the program ends. That is why the
// case tables below can hold references to a Sample. The other accessors work the same way.
const Sample& AssemblyA() {
  static const Sample kSample = SampleOf("synthetic/netcoreapp60-display.dll");
  return kSample;
}
const Sample& AssemblyB() {
  static const Sample kSample = SampleOf("edge-cs/edge-cs.dll");
  return kSample;
}
const Sample& AssemblyC() {
  static const Sample kSample = SampleOf("synthetic/netstandard21-display.dll");
  return kSample;
}
const Sample& Native() {
  static const Sample kSample = SampleOf("native-mingw/tiny64.dll");
  return kSample;
}
const Sample& Picture() {
  static const Sample kSample = SampleOf("nonpe/pixel2.png");
  return kSample;
}
const Sample& Malformed() {
  static const Sample kSample = SampleOf("nonpe/mz-62-bytes.exe");
  return kSample;
}

// Appends what the scan writes for one yielded file: its numbered line for
// an assembly, its message for a malformed image.
void AddLines(const Sample& sample, const std::string& yielded_path, int& number, std::string& lines) {
  // The number goes up before it is written and only for a file with a report: starting from 0,
  // the first assembly gets "1. ". A file with neither report nor message adds nothing and uses up
  // no number.
  if (!sample.report.empty()) lines += std::to_string(++number) + ". " + yielded_path + ": " + sample.report + "\r\n";
  if (!sample.error.empty()) lines += yielded_path + ": " + sample.error + "\r\n";
}

// Each row runs in a folder holding just an empty folder and a text file, so the relative names in
// the table resolve there.
TEST(ToolProcessTest, ArgumentTable) {
  TempFolder folder;
  folder.MakeFolder(L"empty");
  folder.Touch(L"file.txt", "text");
  struct Case {
    std::vector<std::wstring> arguments;
    std::string output;
    int32_t exit_code;
  };
  // The rows fix the order of the checks. -h wins wherever it stands, even after a missing path.
  // Options are case-sensitive, so -D is taken as a path. The first path decides: an empty one
  // fails although "empty" follows, and "missing" after a good folder is ignored. A file name with
  // a trailing separator does not exist, while a folder may carry one. A file that is no assembly
  // prints an empty line, and -d adds no count line in file mode.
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
      {{L"file.txt", L"-d"}, "\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments.size()) +
                 (c.arguments.empty() ? std::string() : " first: " + Display(c.arguments[0])));
    const Result result = RunTool(c.arguments, folder.Path());
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

// Without an assembly the count line still appears, on standard error. The pattern accepts a time
// with or without its seven-digit fraction, and requires the run to stay under a minute.
TEST(ToolProcessTest, DebugCountLineOnAnEmptyFolder) {
  TempFolder folder;
  const Result result = RunTool({folder.Path(), L"-d"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(std::regex_match(result.error, std::regex("Count: 0, Elapsed: 00:00:\\d\\d(\\.\\d{7})?\r\n")))
      << result.error;
}

// The usage text has nowhere to go, yet the run must end as a success and leave standard error
// empty.
TEST(ToolProcessTest, AClosedStandardOutputDropsTheText) {
  const Result result = RunTool({L"-h"}, L"", Output::kClosedPipe);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.error, "");
}

TEST(ToolProcessTest, FileModePrintsWhatTheCorpusRecords) {
  const std::vector<CorpusRow> corpus = ReadCorpus();
  // Guards against a corpus that reads as empty or nearly so, which would let the loop pass
  // without testing much.
  ASSERT_GT(corpus.size(), 30u);
  for (const CorpusRow& row : corpus) {
    SCOPED_TRACE(row["path"]);
    const std::string path = TestDataPath(row["path"]);
    const Result result = RunTool({FromDisplayText(path)});
    // File mode ends its output with a line break even when the report is empty, so a file that is
    // no assembly gives just "\r\n".
    EXPECT_EQ(result.output, row["expected_output"] + "\r\n");
    EXPECT_EQ(result.error, row["expected_stderr"].empty() ? "" : path + ": " + row["expected_stderr"] + "\r\n");
    EXPECT_EQ(result.exit_code, 0);
  }
}

// A relative path, in either separator and another letter case, is reported
// as typed.
TEST(ToolProcessTest, FileModeKeepsARelativePathAsTyped) {
  TempFolder folder;
  folder.MakeFolder(L"lib");
  folder.Copy(AssemblyB().source, L"lib\\a.dll");
  folder.Copy(Malformed().source, L"lib\\bad.exe");
  struct Case {
    std::wstring path;
    const Sample& sample;
  };
  // The file system finds the files in any letter case, so the spelling in the message can come
  // only from the argument, including an unresolved "..".
  const Case cases[] = {
      {L"lib\\a.dll", AssemblyB()},
      {L".\\LIB/A.DLL", AssemblyB()},
      {L"lib/bad.exe", Malformed()},
      {L"Lib\\..\\lib\\BAD.exe", Malformed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Display(c.path));
    const Result result = RunTool({c.path}, folder.Path());
    EXPECT_EQ(result.output, c.sample.report + "\r\n");
    EXPECT_EQ(result.error, c.sample.error.empty() ? "" : Display(c.path) + ": " + c.sample.error + "\r\n");
    EXPECT_EQ(result.exit_code, 0);
  }
}

// Real assemblies beside a native library, a picture, a malformed image and
// hidden and system entries: only the visible assemblies are numbered, in
// the listing order, the root's files before those of the sub-folder, and
// each message stands between the lines around it.
TEST(ToolProcessTest, FolderScanSkipsHiddenAndSystemEntries) {
  TempFolder folder;
  struct Entry {
    std::wstring name;
    const Sample& sample;
    DWORD attributes;
  };
  // Attributes of 0 mark an entry the scan should see. Three of the visible files are assemblies,
  // bad.exe gives a message, and native.dll and picture.png leave no line.
  const Entry root[] = {
      {L"a.dll", AssemblyA(), 0},
      {L"native.dll", Native(), 0},
      {L"c.dll", AssemblyB(), 0},
      {L"bad.exe", Malformed(), 0},
      {L"picture.png", Picture(), 0},
      {L"e.dll", AssemblyC(), 0},
      {L"hidden.dll", AssemblyA(), FILE_ATTRIBUTE_HIDDEN},
      {L"system.dll", AssemblyB(), FILE_ATTRIBUTE_SYSTEM},
  };
  const Entry sub[] = {{L"b.dll", AssemblyC(), 0}, {L"bad.dll", Malformed(), 0}, {L"d.dll", AssemblyA(), 0}};
  for (const Entry& entry : root) {
    folder.Copy(entry.sample.source, entry.name);
    if (entry.attributes != 0) folder.SetAttributes(entry.name, entry.attributes);
  }
  folder.MakeFolder(L"sub");
  for (const Entry& entry : sub) folder.Copy(entry.sample.source, L"sub\\" + entry.name);
  // These folders are hidden or system themselves while the assembly inside is not, so the
  // recursive run shows that the scan does not enter them.
  const Entry skipped_folders[] = {{L"hidden", AssemblyA(), FILE_ATTRIBUTE_HIDDEN},
                                   {L"system", AssemblyB(), FILE_ATTRIBUTE_SYSTEM}};
  for (const Entry& entry : skipped_folders) {
    folder.MakeFolder(entry.name);
    folder.Copy(entry.sample.source, entry.name + L"\\inside.dll");
    folder.SetAttributes(entry.name, entry.attributes);
  }

  // Builds the expected text by walking the real listing order and looking each name up in the
  // table. Names without a row, such as the folder "sub", add nothing. For a relative folder of
  // "sub" the path reads .\sub\b.dll; for the root it reads .\a.dll.
  auto scan_lines = [&](const std::wstring& relative, const auto& entries, int& number, std::string& lines) {
    for (const std::wstring& name : ListingOrder(relative.empty() ? folder.Path() : folder / relative)) {
      for (const Entry& entry : entries) {
        if (entry.name != name || entry.attributes != 0) continue;
        AddLines(entry.sample, Display(L".\\" + (relative.empty() ? L"" : relative + L"\\") + name), number, lines);
      }
    }
  };
  int flat_count = 0;
  std::string flat;
  scan_lines(L"", root, flat_count, flat);
  // Checks the expectation itself: had the listing come back empty, the comparison further down
  // would be against an empty text.
  ASSERT_EQ(flat_count, 3);
  int recursive_count = flat_count;
  std::string recursive = flat;
  // The numbering carries on from the root, so the two assemblies in "sub" get 4 and 5.
  scan_lines(L"sub", sub, recursive_count, recursive);
  ASSERT_EQ(recursive_count, 5);

  // Merged output lets one comparison cover the numbered lines, the message and their order.
  // Without -r the scan stays out of "sub".
  const Result flat_run = RunTool({L"."}, folder.Path(), Output::kMerged);
  EXPECT_EQ(flat_run.error, flat);
  EXPECT_EQ(flat_run.exit_code, 0);

  const Result recursive_run = RunTool({L"-d", L".", L"-r"}, folder.Path(), Output::kMerged);
  EXPECT_EQ(recursive_run.error.substr(0, recursive.size()), recursive);
  // The count line must follow directly after the last scan line, with nothing after it. It counts
  // the five assemblies and not the two malformed images.
  EXPECT_TRUE(std::regex_match(recursive_run.error.substr(recursive.size()),
                               std::regex("Count: 5, Elapsed: \\d\\d:\\d\\d:\\d\\d(\\.\\d{7})?\r\n")))
      << recursive_run.error;
  EXPECT_EQ(recursive_run.exit_code, 0);
}

// The yielded paths begin with the path as typed and join with '\'.
TEST(ToolProcessTest, YieldedPathsKeepThePathAsTyped) {
  TempFolder folder;
  folder.MakeFolder(L"tools");
  folder.MakeFolder(L"tools\\sub");
  folder.Copy(AssemblyA().source, L"tools\\a.dll");
  folder.Copy(AssemblyB().source, L"tools\\sub\\b.dll");
  const std::wstring tools = folder / L"tools";
  // The drive-relative rows: "C:tools" and "\...\tools" on the current drive.
  const std::wstring drive = folder.Path().substr(0, 2);
  // The rows below cut the path after two characters, which needs a drive letter and a colon in
  // front. For a folder C:\t\tools they would use "C:tools" and "\t\tools".
  ASSERT_EQ(drive[1], L':');
  struct Case {
    std::wstring path;
    std::wstring working_directory;
    std::wstring a_path;
    std::wstring b_path;
  };
  const Case cases[] = {
      {L"tools", folder.Path(), L"tools\\a.dll", L"tools\\sub\\b.dll"},
      {L"tools\\", folder.Path(), L"tools\\a.dll", L"tools\\sub\\b.dll"},
      {L"tools/", folder.Path(), L"tools/a.dll", L"tools/sub\\b.dll"},
      {L"Tools", folder.Path(), L"Tools\\a.dll", L"Tools\\sub\\b.dll"},
      {L".", tools, L".\\a.dll", L".\\sub\\b.dll"},
      {L".\\sub\\..", tools, L".\\sub\\..\\a.dll", L".\\sub\\..\\sub\\b.dll"},
      {tools, L"", tools + L"\\a.dll", tools + L"\\sub\\b.dll"},
      {drive + L"tools", folder.Path(), drive + L"tools\\a.dll", drive + L"tools\\sub\\b.dll"},
      {tools.substr(2), folder.Path(), tools.substr(2) + L"\\a.dll", tools.substr(2) + L"\\sub\\b.dll"},
      {L"\\\\?\\" + tools + L"\\", L"", L"\\\\?\\" + tools + L"\\a.dll", L"\\\\?\\" + tools + L"\\sub\\b.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Display(c.path));
    const Result result = RunTool({L"-r", c.path}, c.working_directory);
    // Each folder holds a single file and the root's files come first, so the numbers do not
    // depend on the listing order.
    EXPECT_EQ(result.output, "1. " + Display(c.a_path) + ": " + AssemblyA().report + "\r\n2. " + Display(c.b_path) +
                                 ": " + AssemblyB().report + "\r\n");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.exit_code, 0);
  }
}

TEST(ToolProcessTest, AFileHeldOpenForWritingEndsTheRun) {
  TempFolder folder;
  folder.Copy(AssemblyA().source, L"a.dll");
  folder.Copy(AssemblyB().source, L"b.dll");
  folder.MakeFolder(L"sub");
  folder.Copy(AssemblyC().source, L"sub\\locked.dll");
  // Queued behind sub, so never reached.
  folder.MakeFolder(L"sub\\deeper");
  folder.Copy(AssemblyA().source, L"sub\\deeper\\never.dll");
  std::string expected;
  int number = 0;
  for (const std::wstring& name : ListingOrder(folder.Path())) {
    if (name == L"a.dll") AddLines(AssemblyA(), ".\\a.dll", number, expected);
    if (name == L"b.dll") AddLines(AssemblyB(), ".\\b.dll", number, expected);
  }
  // Both root files must be in the expected text; the assertion fails if the listing missed one.
  ASSERT_EQ(number, 2);

  const std::wstring locked = folder / L"sub\\locked.dll";
  // The writer itself shares reading and writing. An open that does not share writing in return is
  // refused while this handle lives, so it has to stay open until the tool has ended.
  HANDLE writer = CreateFileW(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Result result = RunTool({L"-r", L"-d", L"."}, folder.Path());
  CloseHandle(writer);
  // Lines written before the failure are kept: the root's two assemblies are reported although the
  // run then breaks off.
  EXPECT_EQ(result.output, expected);
  // The message names the absolute path, whatever the walk yielded.
  const std::string first_line = "IOException: The process cannot access the file '" + Display(locked) +
                                 "' because it is being used by another process.\r\n";
  EXPECT_EQ(result.error.substr(0, first_line.size()), first_line);
  // Then the file whose inspection ended the run, made absolute too.
  const std::string named = first_line + "   while inspecting '" + Display(locked) + "'\r\n   at ";
  // The comparison stops after "at ", so the rest of that line and what follows it are left
  // unchecked apart from the final line break.
  EXPECT_EQ(result.error.substr(0, named.size()), named) << result.error;
  // The run was given -d, so the line would be there had the scan finished.
  EXPECT_EQ(result.error.find("Count:"), std::string::npos) << "no count line after a failure";
  EXPECT_EQ(result.error.substr(result.error.size() - 2), "\r\n");
  EXPECT_EQ(result.exit_code, INT32_MIN);

  // In file mode nothing reaches standard output.
  writer = CreateFileW(locked.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Result file_mode = RunTool({locked});
  CloseHandle(writer);
  EXPECT_EQ(file_mode.output, "");
  EXPECT_EQ(file_mode.error.substr(0, named.size()), named) << file_mode.error;
  EXPECT_EQ(file_mode.exit_code, INT32_MIN);
}

TEST(ToolProcessTest, PathsLongerThanMaxPath) {
  TempFolder folder;
  // Three nested names of 100 characters with two separators make 302, and \deep.dll brings the
  // relative part to 311, beyond the 260 of MAX_PATH before the temporary folder is even added.
  // The folders are made one level at a time.
  const std::wstring segment(100, L'x');
  std::wstring relative = segment;
  folder.MakeFolder(relative);
  relative += L"\\" + segment;
  folder.MakeFolder(relative);
  relative += L"\\" + segment;
  folder.MakeFolder(relative);
  folder.Copy(AssemblyB().source, relative + L"\\deep.dll");
  folder.Copy(Malformed().source, relative + L"\\bad.exe");
  const std::wstring deep = folder / (relative + L"\\deep.dll");
  const std::wstring bad = folder / (relative + L"\\bad.exe");
  ASSERT_GT(deep.size(), 300u);

  const Result scan = RunTool({L"-r", folder.Path(), L"-d"});
  EXPECT_EQ(scan.output, "1. " + Display(deep) + ": " + AssemblyB().report + "\r\n");
  const std::string bad_line = Display(bad) + ": " + Malformed().error + "\r\n";
  EXPECT_EQ(scan.error.substr(0, bad_line.size()), bad_line);
  // Searching from the end of bad_line and finding the text at that very position shows that the
  // count line follows directly. The malformed image is not counted.
  EXPECT_EQ(scan.error.find("Count: 1, Elapsed: ", bad_line.size()), bad_line.size()) << scan.error;
  EXPECT_EQ(scan.exit_code, 0);

  struct Case {
    std::wstring path;
    const Sample& sample;
  };
  // The same long paths again, now given directly as files instead of being reached by the scan.
  const Case cases[] = {{deep, AssemblyB()}, {bad, Malformed()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Display(c.path));
    const Result file = RunTool({c.path});
    EXPECT_EQ(file.output, c.sample.report + "\r\n");
    EXPECT_EQ(file.error, c.sample.error.empty() ? "" : Display(c.path) + ": " + c.sample.error + "\r\n");
    EXPECT_EQ(file.exit_code, 0);
  }
}

}  // namespace
}  // namespace tarvel::app

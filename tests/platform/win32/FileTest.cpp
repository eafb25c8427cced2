/*
 * Checks opening, reading and mapping files on Windows, using real files in a TempFolder. File is
 * tested first for positions, for the kinds and messages of its failures, and for the sharing it
 * grants to other handles. A FileMapping is then created from an open File and hands out
 * MappedView objects. Raw Win32 calls play the other process, or ask the system for the answer to
 * compare with. Paths are wide and exception messages narrow, so Display converts a path before
 * the two are compared.
 */
#include "platform/File.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "base/Exceptions.h"
#include "platform/FileMapping.h"
#include "platform/NativeString.h"
#include "platform/win32/TempFolder.h"

namespace tarvel::platform {
namespace {

using testing::Extended;
using testing::TempFolder;

std::string Display(const std::wstring& path) { return ToDisplayText(path); }

TEST(FileTest, ReadsSeeksAndMeasures) {
  TempFolder folder;
  folder.Touch(L"f.bin", "MZ0123456789");
  File file = File::OpenForSharedRead(folder / L"f.bin");
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.IsRegularFile());
  EXPECT_EQ(file.Length(), 12);
  EXPECT_EQ(file.FullPath(), folder / L"f.bin");

  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(file.Read(buffer), 4);
  EXPECT_EQ((std::array<uint8_t, 4>{'M', 'Z', '0', '1'}), buffer);
  EXPECT_EQ(file.Position(), 4);
  // Two back from the end of 12 bytes is 10, so the next read gets 2 of the 4 bytes asked for, and
  // the one after gets 0 rather than an error.
  EXPECT_EQ(file.Seek(-2, SeekOrigin::kEnd), 10);
  EXPECT_EQ(file.Read(buffer), 2);
  EXPECT_EQ(buffer[0], '8');
  EXPECT_EQ(file.Read(buffer), 0);
  EXPECT_EQ(file.Seek(1, SeekOrigin::kBegin), 1);
  EXPECT_EQ(file.Seek(2, SeekOrigin::kCurrent), 3);
  // A position before the start is refused with an exception, not clamped to 0.
  EXPECT_THROW(file.Seek(-1, SeekOrigin::kBegin), IOException);

  file.Close();
  // A second Close must do no harm.
  file.Close();
  EXPECT_FALSE(file.IsOpen());
}

// A read at an offset reads there whatever the position, and leaves the
// position past the bytes read.
TEST(FileTest, ReadAtReadsAtItsOffset) {
  TempFolder folder;
  folder.Touch(L"f.bin", "MZ0123456789");
  File file = File::OpenForSharedRead(folder / L"f.bin");
  struct Case {
    int64_t offset;
    int32_t got;
    const char* bytes;
  };
  // The file has 12 bytes, so a read of 4 at offset 10 gets 2. At or past the end it gets 0, and
  // the position still moves to the offset: after the last row it is 100.
  const Case kCases[] = {{2, 4, "0123"}, {0, 4, "MZ01"}, {10, 2, "89"}, {12, 0, ""}, {100, 0, ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offset);
    std::array<uint8_t, 4> buffer{};
    ASSERT_EQ(file.ReadAt(c.offset, buffer), c.got);
    EXPECT_EQ(std::memcmp(buffer.data(), c.bytes, static_cast<size_t>(c.got)), 0);
    EXPECT_EQ(file.Position(), c.offset + c.got);
  }
  // Seek and Read must still agree after ReadAt has moved the position: offset 3 of "MZ0123456789"
  // holds '1'.
  EXPECT_EQ(file.Seek(3, SeekOrigin::kBegin), 3);
  std::array<uint8_t, 2> buffer{};
  ASSERT_EQ(file.Read(buffer), 2);
  EXPECT_EQ(buffer[0], '1');
}

TEST(FileTest, RelativePathsReportTheAbsolutePath) {
  TempFolder folder;
  folder.Touch(L"f.bin", "x");
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
  // The folder "sub" does not exist. The open still works because Windows resolves ".." in the
  // text of the path before it looks at the disk.
  const File file = File::OpenForSharedRead(L"sub/../f.bin");
  // The old folder is restored before FullPath is checked, so a path worked out at that later
  // moment would be wrong. Windows also refuses to remove a folder that is some process's current
  // one.
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(file.FullPath(), folder / L"f.bin");
}

TEST(FileTest, OpenFailuresCarryTheirKindAndMessage) {
  TempFolder folder;
  folder.MakeFolder(L"d");
  const std::wstring missing = folder / L"missing.dll";
  const std::wstring missing_folder = folder / L"nowhere\\a.dll";
  const std::wstring a_folder = folder / L"d";

  // An exception of another kind is not caught here and fails the test, so each catch clause
  // checks the kind as well as the message.
  try {
    File::OpenForSharedRead(missing);
    ADD_FAILURE() << "opened a missing file";
  } catch (const FileNotFoundException& e) {
    EXPECT_EQ(e.Message(), "Could not find file '" + Display(missing) + "'.");
  }
  try {
    File::OpenForSharedRead(missing_folder);
    ADD_FAILURE() << "opened a file in a missing folder";
  } catch (const DirectoryNotFoundException& e) {
    EXPECT_EQ(e.Message(), "Could not find a part of the path '" + Display(missing_folder) + "'.");
  }
  // A folder cannot be opened as a file: access is refused.
  try {
    File::OpenForSharedRead(a_folder);
    ADD_FAILURE() << "opened a folder as a file";
  } catch (const UnauthorizedAccessException& e) {
    EXPECT_EQ(e.Message(), "Access to the path '" + Display(a_folder) + "' is denied.");
  }
  // Any other error: the system's text without its line end, then the path.
  const std::wstring bad_name = folder / L"a<b";
  // The same open is tried directly to learn the error code, and FormatMessageW then gives its
  // text in the system's own language. The expected message is therefore not tied to an English
  // system.
  HANDLE probe = CreateFileW(bad_name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(probe, INVALID_HANDLE_VALUE);
  const DWORD error = GetLastError();
  wchar_t text[512] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
  std::wstring system_text = text;
  ASSERT_FALSE(system_text.empty());
  while (system_text.back() == L'\n' || system_text.back() == L'\r') system_text.pop_back();
  try {
    File::OpenForSharedRead(bad_name);
    ADD_FAILURE() << "opened a file with an invalid name";
  } catch (const IOException& e) {
    // The catch clause would also take a derived exception, so the name pins down the exact kind.
    EXPECT_STREQ(e.KindName(), "IOException");
    EXPECT_EQ(e.Message(), Display(system_text) + " : '" + Display(bad_name) + "'");
  }
}

TEST(FileTest, AFileHeldOpenForWritingIsASharingViolation) {
  TempFolder folder;
  folder.Touch(L"locked.dll", "MZ");
  const std::wstring path = folder / L"locked.dll";
  // This handle shares both reading and writing, so it does not stand in the way itself. The open
  // fails because a File does not share writing, which conflicts with the access already granted
  // here.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  try {
    File::OpenForSharedRead(path);
    ADD_FAILURE() << "opened a file that another handle writes";
  } catch (const IOException& e) {
    EXPECT_STREQ(e.KindName(), "IOException");
    EXPECT_EQ(e.Message(), "The process cannot access the file '" + Display(path) +
                               "' because it is being used by another process.");
  }
  CloseHandle(writer);
  EXPECT_NO_THROW(File::OpenForSharedRead(path));
}

TEST(FileTest, AnOpenFileStopsWritersButNotReaders) {
  TempFolder folder;
  folder.Touch(L"f.dll", "MZ");
  const std::wstring path = folder / L"f.dll";
  const File file = File::OpenForSharedRead(path);
  // A second reader gets in because both handles read and both share reading.
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // The writer shares everything that `file` needs, so the refusal comes from the sharing mode of
  // `file`.
  HANDLE writer =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Deletion needs every open handle on the file to share it, and `file` does not.
  EXPECT_FALSE(DeleteFileW(path.c_str()));
}

// A named pipe opens like a file but has no length and cannot seek: its kind
// is known at first use, and its position is counted from the reads (the
// system refuses to tell a pipe's position).
TEST(FileTest, APipeReadsWithoutLengthOrSeek) {
  // The process id keeps test programs that run at the same time from using the same pipe name.
  const std::wstring name = L"\\\\.\\pipe\\tarvel-file-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  File file = File::OpenForSharedRead(name);
  DWORD written = 0;
  // The bytes are written before the read, which would otherwise wait for them on this same
  // thread.
  ASSERT_TRUE(WriteFile(server, "MZ", 2, &written, nullptr));
  std::array<uint8_t, 2> buffer{};
  EXPECT_EQ(file.Position(), 0);
  EXPECT_EQ(file.Read(buffer), 2);
  EXPECT_EQ((std::array<uint8_t, 2>{'M', 'Z'}), buffer);
  EXPECT_EQ(file.Position(), 2);
  EXPECT_FALSE(file.IsRegularFile());
  EXPECT_EQ(file.Length(), 0);
  CloseHandle(server);
  EXPECT_EQ(file.Read(buffer), 0);  // the writer has gone: at the end
}

TEST(FileTest, OpensPastMaxPath) {
  TempFolder folder;
  const std::wstring segment(120, L'p');
  folder.MakeFolder(segment);
  folder.MakeFolder(segment + L"\\" + segment);
  folder.Touch(segment + L"\\" + segment + L"\\f.bin", "MZ");
  const std::wstring path = folder / (segment + L"\\" + segment + L"\\f.bin");
  // The two segments and the file name take 247 characters; the rest comes from the temporary
  // folder's path. The check makes sure that the limit is really passed.
  ASSERT_GT(path.size(), 260u);
  File file = File::OpenForSharedRead(path);
  EXPECT_EQ(file.Length(), 2);
  EXPECT_EQ(file.FullPath(), path);
}

TEST(FileMappingTest, ViewsPointAtTheRequestedByteAcrossAllocationBoundaries) {
  TempFolder folder;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const int64_t granularity = info.dwAllocationGranularity;
  std::string contents(static_cast<size_t>(granularity * 3 + 100), '\0');
  // i * 7 alone repeats every 256 bytes, so a view that is off by a whole granule would look
  // right. The i / 251 term prevents that: with a granule of 65536, a shift of one changes each
  // byte by 5 or 6.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  folder.Touch(L"big.bin", contents);
  const File file = File::OpenForSharedRead(folder / L"big.bin");
  const std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);

  struct Case {
    int64_t offset;
    int32_t size;
  };
  // Windows maps only from multiples of the allocation granularity, so a view at another offset
  // has to map from the boundary below and point further in. For granularity + 12345 that is 12345
  // bytes in. The third row has one byte on each side of a boundary, and the last ends at the
  // file's last byte.
  const Case cases[] = {
      {0, 16385},
      {1, 20000},
      {granularity - 1, 2},
      {granularity, static_cast<int32_t>(granularity)},
      {granularity + 12345, 30000},
      {static_cast<int64_t>(contents.size()) - 16385, 16385},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::unique_ptr<MappedView> view = mapping->CreateView(c.offset, c.size);
    ASSERT_NE(view, nullptr);
    const std::string_view expected(contents.data() + c.offset, static_cast<size_t>(c.size));
    // The view must start at the requested byte and hold all the bytes.
    EXPECT_EQ(std::memcmp(view->Data(), expected.data(), expected.size()), 0);
  }
}

TEST(FileMappingTest, AViewOutlivesItsMappingAndTheFile) {
  TempFolder folder;
  folder.Touch(L"f.bin", std::string(70000, 'q') + "end");
  File file = File::OpenForSharedRead(folder / L"f.bin");
  // The mapping is a temporary and is gone at the end of this statement; the view must keep the
  // memory mapped by itself, even after the file is closed.
  std::unique_ptr<MappedView> view = FileMapping::Create(file)->CreateView(70000, 3);
  file.Close();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view->Data(), "end", 3), 0);
}

// As on POSIX: no view of nothing (MapViewOfFile would map to the end of the
// file) and none before the file's start.
TEST(FileMappingTest, EmptyOrNegativeRangesGiveNoView) {
  TempFolder folder;
  folder.Touch(L"f.bin", std::string(70000, 'q'));
  const File file = File::OpenForSharedRead(folder / L"f.bin");
  const std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping->CreateView(0, 0), nullptr);
  EXPECT_EQ(mapping->CreateView(100, 0), nullptr);
  EXPECT_EQ(mapping->CreateView(-1, 2), nullptr);
  EXPECT_EQ(mapping->CreateView(0, -1), nullptr);
  // A valid range still works, so the nulls above come from the ranges and not from a broken
  // mapping.
  EXPECT_NE(mapping->CreateView(0, 1), nullptr);
}

TEST(FileMappingTest, AnEmptyFileGivesNoMapping) {
  TempFolder folder;
  folder.Touch(L"empty.bin");
  const File file = File::OpenForSharedRead(folder / L"empty.bin");
  // Windows cannot create a mapping of a file with no bytes. Callers get null instead of an
  // exception and must check for it.
  EXPECT_EQ(FileMapping::Create(file), nullptr);
}

}  // namespace
}  // namespace tarvel::platform

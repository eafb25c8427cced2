/*
 * Checks the path functions and the text conversion under Windows rules, where both slashes
 * separate names and a path can begin with a drive, a server share or a "\\\\?\\" prefix. Tests
 * that touch the disk or resolve relative paths use the PathTest fixture, which makes a fresh
 * folder the current one. The PathRules tests work on the text alone and need no fixture. The last
 * tests convert between UTF-16 names and the narrow text used for display. As elsewhere, rows run
 * in a loop and are named in a trace.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>

#include "platform/NativeString.h"
#include "platform/win32/TempFolder.h"

namespace tarvel::platform {
namespace {

using testing::Extended;
using testing::TempFolder;

// Runs each test with the current folder set to a fresh temporary folder.
class PathTest : public ::testing::Test {
 protected:
  // The old folder is saved before the change, and a failed ASSERT here keeps the test body from
  // running in the wrong folder.
  void SetUp() override {
    wchar_t previous[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    previous_ = previous;
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.Path().c_str()));
  }
  // TearDown runs before folder_ is destroyed. That order matters, as Windows does not remove a
  // folder while it is the current one of a process.
  void TearDown() override { SetCurrentDirectoryW(previous_.c_str()); }

  TempFolder folder_;
  std::wstring previous_;
};

TEST_F(PathTest, GetFullPathMakesAbsoluteAndNormalises) {
  const std::wstring& base = folder_.Path();
  const std::wstring drive = base.substr(0, 2);
  struct Case {
    const wchar_t* path;
    std::wstring expected;
  };
  // Forward slashes come out as backslashes, and a final separator is kept. "\\x\\y" has a root
  // but no drive and takes the drive of the current folder. "..\\" gives the parent with its
  // separator, which is why the expected text is cut just after the last backslash of base.
  const Case cases[] = {
      {L"a\\b", base + L"\\a\\b"},
      {L"a/b", base + L"\\a\\b"},
      {L"a\\.\\b\\..\\c", base + L"\\a\\c"},
      {L"a/./b/../c", base + L"\\a\\c"},
      {L"a\\", base + L"\\a\\"},
      {L"a/", base + L"\\a\\"},
      {L".", base},
      {L"..\\", base.substr(0, base.rfind(L'\\') + 1)},
      {L"\\x\\y", drive + L"\\x\\y"},
      {L"C:/x/../y", L"C:\\y"},
      {L"C:\\", L"C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToDisplayText(c.path));
    EXPECT_EQ(GetFullPath(c.path), c.expected);
  }
}

TEST(PathRules, BothSlashesAreSeparators) {
  EXPECT_TRUE(IsDirectorySeparator(L'\\'));
  EXPECT_TRUE(IsDirectorySeparator(L'/'));
  EXPECT_FALSE(IsDirectorySeparator(L':'));
  EXPECT_EQ(PreferredSeparator(), L'\\');
}

TEST(PathRules, JoinPutsABackslashOnlyWhereNeitherSideHasASeparator) {
  struct Case {
    const wchar_t* first;
    const wchar_t* second;
    const wchar_t* expected;
  };
  // An existing '/' counts as a separator and stays as it is: "tools/" and "a.dll" give
  // "tools/a.dll". Joining does not normalise.
  constexpr Case kCases[] = {
      {L"tools", L"a.dll", L"tools\\a.dll"},
      {L"tools\\", L"a.dll", L"tools\\a.dll"},
      {L"tools/", L"a.dll", L"tools/a.dll"},
      {L"tools/", L"sub\\b.dll", L"tools/sub\\b.dll"},
      {L"tools", L"\\sub", L"tools\\sub"},
      {L"C:\\", L"a.dll", L"C:\\a.dll"},
      {L".", L"a.dll", L".\\a.dll"},
      {L"", L"a.dll", L"a.dll"},
      {L"tools", L"", L"tools"},
      {L"", L"", L""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToDisplayText(c.first) + " + " + ToDisplayText(c.second));
    EXPECT_EQ(JoinPath(c.first, c.second), c.expected);
  }
}

TEST(PathRules, TrimTrailingSeparatorsKeepsTheRoot) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  };
  // "C:\\" keeps its separator because "C:" alone means the current folder on that drive, not its
  // root. The same holds after the "\\\\?\\" prefix. A share is complete without one, so
  // "\\\\server\\share\\" does lose it. Mixed separators at the end go together.
  constexpr Case kCases[] = {
      {L"C:\\", L"C:\\"},
      {L"C:/", L"C:/"},
      {L"C:\\x\\", L"C:\\x"},
      {L"C:\\x\\\\/", L"C:\\x"},
      {L"C:\\x", L"C:\\x"},
      {L"\\", L"\\"},
      {L"\\\\server\\share\\", L"\\\\server\\share"},
      {L"\\\\server\\share\\x\\", L"\\\\server\\share\\x"},
      {L"\\\\?\\C:\\", L"\\\\?\\C:\\"},
      {L"\\\\?\\C:\\x\\", L"\\\\?\\C:\\x"},
      {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToDisplayText(c.path));
    EXPECT_EQ(TrimTrailingSeparators(c.path), c.expected);
  }
}

TEST_F(PathTest, ExistenceTestsFollowTheTrailingSeparatorRules) {
  folder_.Touch(L"f.txt");
  folder_.MakeFolder(L"d");
  const std::wstring& base = folder_.Path();
  struct Case {
    std::wstring path;
    bool file;
    bool folder;
  };
  // The first three characters of base are the root of its drive. The row with a NUL has an
  // explicit length of 6 to keep the characters after it; if the NUL were dropped, the name would
  // read "f.txt", which exists. In the last row ".." follows a file, which works because the path
  // is resolved as text first.
  const Case cases[] = {
      {base + L"\\f.txt", true, false},
      {base + L"/f.txt", true, false},
      {L"f.txt", true, false},
      {L".\\f.txt", true, false},
      {L"F.TXT", true, false},
      {base + L"\\f.txt\\", false, false},
      {base + L"\\f.txt/", false, false},
      {base + L"\\d", false, true},
      {base + L"\\d\\", false, true},
      {base + L"\\d/", false, true},
      {base + L"\\d\\\\", false, true},
      {L"d", false, true},
      {L".", false, true},
      {base.substr(0, 3), false, true},
      {base + L"\\missing", false, false},
      {base + L"\\missing\\f.txt", false, false},
      {L"", false, false},
      {std::wstring(L"f.t\0xt", 6), false, false},
      {L"f.txt\\..\\f.txt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToDisplayText(c.path));
    EXPECT_EQ(FileExists(c.path), c.file);
    EXPECT_EQ(DirectoryExists(c.path), c.folder);
  }
}

// Each level is made before the next is added to the path. Three segments and two separators make
// 302 characters, so the length check holds whatever the temporary folder is called.
TEST_F(PathTest, PathsLongerThanMaxPathWork) {
  const std::wstring segment(100, L'n');
  std::wstring relative = segment;
  folder_.MakeFolder(relative);
  relative += L"\\" + segment;
  folder_.MakeFolder(relative);
  relative += L"\\" + segment;
  folder_.MakeFolder(relative);
  folder_.Touch(relative + L"\\f.txt");
  const std::wstring folder = folder_ / relative;
  ASSERT_GT(folder.size(), 300u);

  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_TRUE(DirectoryExists(folder + L"\\"));
  EXPECT_TRUE(FileExists(folder + L"\\f.txt"));
  EXPECT_FALSE(FileExists(folder + L"\\f.txt\\"));
  // The relative path alone is already past MAX_PATH, so the result needs more room than a buffer
  // of that size gives.
  EXPECT_EQ(GetFullPath(relative + L"\\.\\f.txt"), folder + L"\\f.txt");
}

TEST(NativeStringTest, DisplayTextIsWtf8AndRoundTrips) {
  struct Case {
    std::wstring native;
    std::string display;
  };
  // A surrogate pair becomes one character of four bytes: D83D and DE00 combine to U+1F600,
  // written f0 9f 98 80. Half a pair is legal in a Windows name but not in strict UTF-8. It is
  // written as three bytes, so that the name can be turned back without loss.
  const Case cases[] = {
      {L"tools\\a.dll", "tools\\a.dll"},
      {L"caf\u00e9", "caf\xc3\xa9"},
      {L"\u4e2d", "\xe4\xb8\xad"},
      {std::wstring{L'x', wchar_t(0xD83D), wchar_t(0xDE00)}, "x\xf0\x9f\x98\x80"},
      {std::wstring{wchar_t(0xD800), L'y'}, "\xed\xa0\x80y"},  // lone surrogate kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(ToDisplayText(c.native), c.display);
    EXPECT_EQ(FromDisplayText(c.display), c.native);
    // The string starts with text of its own, so a call that overwrites instead of appending
    // fails.
    std::string display = "\t";
    AppendDisplayText(display, c.native);
    EXPECT_EQ(display, "\t" + c.display);
  }
}

TEST(NativeStringTest, ShownPathReplacesControlCharactersOnly) {
  struct Case {
    std::wstring native;
    std::string shown;
  };
  // U+0085 is a control character too but stays as it is; the ones replaced here are below 0x20 or
  // equal to 0x7F. A lone surrogate also passes through.
  const Case cases[] = {
      {L"a.dll\r\n2. b.dll", "a.dll??2. b.dll"},
      {L"tab\t\x7f\x1f", "tab???"},
      {L"caf\u00e9 \u0085", "caf\xc3\xa9 \xc2\x85"},
      {std::wstring{wchar_t(0xD800), L'\n'}, "\xed\xa0\x80?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ToShownPath(c.native), c.shown);
    // Appended to a line already begun, whose own text stays as it is.
    std::string line = "\r1. ";
    AppendShownPath(line, c.native);
    EXPECT_EQ(line, "\r1. " + c.shown);
  }
}

}  // namespace
}  // namespace tarvel::platform

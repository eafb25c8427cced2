/*
 * Checks that folders are opened, listed and told apart correctly on Windows. A test builds a tree
 * in a TempFolder, opens it through OpenOrFail and reads it to the end with ListSorted, which
 * copies the entries into Listed values for comparison. Subfolders are opened from an already open
 * parent, with the name and the full path both passed in. Opening reports a status and fills the
 * pointer on success, so tests check for null before they use the folder.
 */
#include "platform/Folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "platform/NativeString.h"
#include "platform/win32/TempFolder.h"

namespace tarvel::platform {
namespace {

using testing::TempFolder;

// Sorting goes by name alone, which is enough because names in one folder are unique. Equality
// compares every field, so a wrong kind or attribute still fails a test.
struct Listed {
  std::wstring name;
  EntryKind kind;
  bool hidden;
  bool system;
  friend bool operator<(const Listed& a, const Listed& b) { return a.name < b.name; }
  friend bool operator==(const Listed& a, const Listed& b) {
    return std::tie(a.name, a.kind, a.hidden, a.system) == std::tie(b.name, b.kind, b.hidden, b.system);
  }
};

// Reads the folder to its end, so it gives the entries once per opened folder. The result is
// sorted because the order in which the system lists entries is not part of what is tested. One
// entry object is reused for all reads, and its fields are copied out before the next.
std::vector<Listed> ListSorted(Folder& folder) {
  std::vector<Listed> listed;
  FolderEntry entry;
  while (folder.ReadNext(entry)) listed.push_back({entry.name, entry.kind, entry.hidden, entry.system});
  EXPECT_FALSE(folder.ReadNext(entry)) << "a finished folder stays finished";
  std::sort(listed.begin(), listed.end());
  return listed;
}

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. A failed open therefore comes back to the caller, which has to check for null.
std::unique_ptr<Folder> OpenOrFail(const std::wstring& path) {
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(Folder::Open(path, folder), FolderOpenStatus::kOpened);
  return folder;
}

TEST(FolderTest, ListsEntriesWithFolderHiddenAndSystemAttributes) {
  TempFolder root;
  root.Touch(L"a.dll");
  root.Touch(L"h.dll");
  root.SetAttributes(L"h.dll", FILE_ATTRIBUTE_HIDDEN);
  root.Touch(L"s.dll");
  root.SetAttributes(L"s.dll", FILE_ATTRIBUTE_SYSTEM);
  root.Touch(L"hs.dll");
  root.SetAttributes(L"hs.dll", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  root.Touch(L"r.dll");
  // Read-only and archive must not show up as hidden or system, so r.dll is expected with both
  // flags false.
  root.SetAttributes(L"r.dll", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  root.MakeFolder(L"sub");
  root.MakeFolder(L"hidden-sub");
  root.SetAttributes(L"hidden-sub", FILE_ATTRIBUTE_HIDDEN);
  root.MakeFolder(L"system-sub");
  root.SetAttributes(L"system-sub", FILE_ATTRIBUTE_SYSTEM);

  const std::unique_ptr<Folder> folder = OpenOrFail(root.Path());
  ASSERT_NE(folder, nullptr);
  // In the order that ListSorted gives: "h.dll" comes before "hidden-sub" because '.' sorts before
  // 'i'. The entries "." and ".." must not appear.
  const std::vector<Listed> expected = {
      {L"a.dll", EntryKind::kFile, false, false},       {L"h.dll", EntryKind::kFile, true, false},
      {L"hidden-sub", EntryKind::kFolder, true, false}, {L"hs.dll", EntryKind::kFile, true, true},
      {L"r.dll", EntryKind::kFile, false, false},       {L"s.dll", EntryKind::kFile, false, true},
      {L"sub", EntryKind::kFolder, false, false},       {L"system-sub", EntryKind::kFolder, false, true},
  };
  EXPECT_EQ(ListSorted(*folder), expected);
}

TEST(FolderTest, ReadsManyBatches) {
  TempFolder root;
  std::set<std::wstring> expected;
  // About 60 entries of 150 bytes fill one 4096-byte batch; 300 need several.
  for (int i = 0; i < 300; ++i) {
    std::wstring name = std::wstring(40, L'f') + std::to_wstring(i) + L".dll";
    root.Touch(name);
    expected.insert(name);
  }
  const std::unique_ptr<Folder> folder = OpenOrFail(root.Path());
  ASSERT_NE(folder, nullptr);
  // A multiset keeps repeated names, so an entry that is listed twice where two batches meet fails
  // the test; a set would hide it.
  std::multiset<std::wstring> listed;
  for (const Listed& entry : ListSorted(*folder)) listed.insert(entry.name);
  EXPECT_EQ(listed, std::multiset<std::wstring>(expected.begin(), expected.end()));
}

TEST(FolderTest, AnEmptyFolderListsNothing) {
  TempFolder root;
  const std::unique_ptr<Folder> folder = OpenOrFail(root.Path());
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(ListSorted(*folder).empty());
}

TEST(FolderTest, OpenStatuses) {
  TempFolder root;
  root.Touch(L"f.dll");
  struct Case {
    std::wstring path;
    FolderOpenStatus status;
  };
  // A missing parent gives the same status as a missing folder, while a file at the path is told
  // apart from both.
  const Case cases[] = {
      {root.Path(), FolderOpenStatus::kOpened},         {root.Path() + L"\\", FolderOpenStatus::kOpened},
      {root / L"missing", FolderOpenStatus::kNotFound}, {root / L"missing\\deeper", FolderOpenStatus::kNotFound},
      {root / L"f.dll", FolderOpenStatus::kNotAFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToDisplayText(c.path));
    std::unique_ptr<Folder> folder;
    EXPECT_EQ(Folder::Open(c.path, folder), c.status);
    // The pointer must stay null for each status other than kOpened.
    EXPECT_EQ(folder != nullptr, c.status == FolderOpenStatus::kOpened);
  }
}

TEST(FolderTest, SubfoldersOpenRelativeToTheirParent) {
  TempFolder root;
  root.MakeFolder(L"p");
  root.MakeFolder(L"p\\sub");
  root.Touch(L"p\\sub\\b.dll");
  root.Touch(L"p\\f.dll");
  const std::unique_ptr<Folder> parent = OpenOrFail(root / L"p");
  ASSERT_NE(parent, nullptr);

  struct Case {
    const wchar_t* name;
    FolderOpenStatus status;
  };
  // "SUB" opens the folder made as "sub", since Windows ignores case in names by default.
  constexpr Case kCases[] = {
      {L"sub", FolderOpenStatus::kOpened},
      {L"SUB", FolderOpenStatus::kOpened},
      {L"missing", FolderOpenStatus::kNotFound},
      {L"f.dll", FolderOpenStatus::kNotAFolder},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToDisplayText(c.name));
    std::unique_ptr<Folder> child;
    // The '/' binds before the '+', so this is the path of "p\\" with the name appended.
    EXPECT_EQ(parent->OpenSubfolder(c.name, root / L"p\\" + c.name, child), c.status);
    EXPECT_EQ(child != nullptr, c.status == FolderOpenStatus::kOpened);
  }

  std::unique_ptr<Folder> child;
  ASSERT_EQ(parent->OpenSubfolder(L"sub", root / L"p\\sub", child), FolderOpenStatus::kOpened);
  const std::vector<Listed> expected = {{L"b.dll", EntryKind::kFile, false, false}};
  EXPECT_EQ(ListSorted(*child), expected);
}

TEST(FolderTest, IdentityTellsFoldersApart) {
  TempFolder root;
  root.MakeFolder(L"a");
  root.MakeFolder(L"b");
  const std::unique_ptr<Folder> a = OpenOrFail(root / L"a");
  // Another spelling of the same folder. Together with the open relative to the parent, it shows
  // that identity belongs to the folder on disk and not to the path used.
  const std::unique_ptr<Folder> a_again = OpenOrFail(root / L"b\\..\\a");
  const std::unique_ptr<Folder> b = OpenOrFail(root / L"b");
  const std::unique_ptr<Folder> parent = OpenOrFail(root.Path());
  // All four are checked at once, before any of them is dereferenced.
  ASSERT_TRUE(a && a_again && b && parent);
  std::unique_ptr<Folder> a_relative;
  ASSERT_EQ(parent->OpenSubfolder(L"a", root / L"a", a_relative), FolderOpenStatus::kOpened);
  EXPECT_EQ(a->Identity(), a_again->Identity());
  EXPECT_EQ(a->Identity(), a_relative->Identity());
  EXPECT_FALSE(a->Identity() == b->Identity());
}

TEST(FolderTest, OpensAndListsPastMaxPath) {
  TempFolder root;
  const std::wstring segment(120, L'd');
  root.MakeFolder(segment);
  root.MakeFolder(segment + L"\\" + segment);
  root.MakeFolder(segment + L"\\" + segment + L"\\" + segment);
  root.Touch(segment + L"\\" + segment + L"\\" + segment + L"\\x.dll");
  const std::wstring second = root / (segment + L"\\" + segment);
  // Two segments and their separator make 241 characters, and the root's path adds the rest. The
  // check guards against a temporary folder too short for the test to mean anything.
  ASSERT_GT(second.size(), 248u);
  const std::unique_ptr<Folder> folder = OpenOrFail(second);
  ASSERT_NE(folder, nullptr);
  std::unique_ptr<Folder> third;
  // The third level is opened from the second, whose own path is already long, so the opening of
  // subfolders is tested past the limit too.
  ASSERT_EQ(folder->OpenSubfolder(segment, second + L"\\" + segment, third), FolderOpenStatus::kOpened);
  const std::vector<Listed> expected = {{L"x.dll", EntryKind::kFile, false, false}};
  EXPECT_EQ(ListSorted(*third), expected);
}

// At least 1048576 folders may be open at once, so a caller that keeps to the budget is hardly
// held back on Windows.
TEST(FolderBudgetTest, IsLarge) { EXPECT_GE(OpenFolderBudget(), 1 << 20); }

}  // namespace
}  // namespace tarvel::platform

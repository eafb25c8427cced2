#include "platform/Folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "support/TempTree.h"

namespace tarvel::platform {
namespace {

using testing::TempTree;

struct Listed {
  EntryKind kind;
  bool hidden;
  friend bool operator==(const Listed&, const Listed&) = default;
};

std::unique_ptr<Folder> OpenOrFail(const std::string& path) {
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(Folder::Open(path, folder), FolderOpenStatus::kOpened);
  return folder;
}

// Every entry of a folder by name; a name listed twice fails the test.
std::map<std::string, Listed> ListAll(Folder& folder) {
  std::map<std::string, Listed> entries;
  FolderEntry entry;
  while (folder.ReadNext(entry)) {
    EXPECT_FALSE(entry.system);
    EXPECT_TRUE(entries.emplace(entry.name, Listed{entry.kind, entry.hidden}).second) << entry.name;
  }
  return entries;
}

TEST(FolderTest, ListsKindsAndHiddenNamesFollowingLinks) {
  TempTree tree;
  tree.Touch("f").MakeFolders("d").Touch(".hidden").MakeFolders(".hd").Touch("back\\slash");
  tree.Symlink("lf", "f").Symlink("ld", "d").Symlink("dangling", "nowhere").Symlink("loop", "loop");
  tree.MakeFifo("fifo");
  std::unique_ptr<Folder> folder = OpenOrFail(tree.root());
  const std::map<std::string, Listed> expected = {
      {"f", {EntryKind::kFile, false}},          {"d", {EntryKind::kFolder, false}},
      {".hidden", {EntryKind::kFile, true}},     {".hd", {EntryKind::kFolder, true}},
      {"back\\slash", {EntryKind::kFile, false}}, {"lf", {EntryKind::kFile, false}},
      {"ld", {EntryKind::kFolder, false}},       {"dangling", {EntryKind::kOther, false}},
      {"loop", {EntryKind::kOther, false}},      {"fifo", {EntryKind::kOther, false}},
  };
  EXPECT_EQ(ListAll(*folder), expected);
  FolderEntry entry;
  EXPECT_FALSE(folder->ReadNext(entry)) << "a finished folder stays finished";
}

TEST(FolderTest, ReadsFoldersLargerThanOneBatch) {
  TempTree tree;
  const std::string padding(100, 'n');
  for (int i = 0; i < 500; ++i) tree.Touch(padding + std::to_string(i));
  std::unique_ptr<Folder> folder = OpenOrFail(tree.root());
  const std::map<std::string, Listed> entries = ListAll(*folder);
  ASSERT_EQ(entries.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(entries.count(padding + std::to_string(i)), 1u) << i;
}

TEST(FolderTest, OpenAndOpenSubfolderGiveStatusesForExpectedOutcomes) {
  TempTree tree;
  tree.Touch("f").MakeFolders("d/inner").Symlink("ld", "d").Symlink("dangling", "nowhere");
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(Folder::Open(tree.Path("missing"), folder), FolderOpenStatus::kNotFound);
  EXPECT_EQ(Folder::Open(tree.Path("f"), folder), FolderOpenStatus::kNotAFolder);
  EXPECT_EQ(Folder::Open(tree.Path("f/x"), folder), FolderOpenStatus::kNotAFolder);
  EXPECT_EQ(folder, nullptr);

  std::unique_ptr<Folder> root = OpenOrFail(tree.root());
  struct Case {
    const char* name;
    FolderOpenStatus status;
  };
  const Case cases[] = {{"d", FolderOpenStatus::kOpened},
                        {"ld", FolderOpenStatus::kOpened},
                        {"missing", FolderOpenStatus::kNotFound},
                        {"dangling", FolderOpenStatus::kNotFound},
                        {"f", FolderOpenStatus::kNotAFolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Folder> sub;
    EXPECT_EQ(root->OpenSubfolder(c.name, tree.Path(c.name), sub), c.status);
    EXPECT_EQ(sub != nullptr, c.status == FolderOpenStatus::kOpened);
  }
}

TEST(FolderTest, IdentityIsTheSameThroughALink) {
  TempTree tree;
  tree.MakeFolders("d/inner").Symlink("ld", "d");
  std::unique_ptr<Folder> root = OpenOrFail(tree.root());
  std::unique_ptr<Folder> direct, linked;
  ASSERT_EQ(root->OpenSubfolder("d", tree.Path("d"), direct), FolderOpenStatus::kOpened);
  ASSERT_EQ(root->OpenSubfolder("ld", tree.Path("ld"), linked), FolderOpenStatus::kOpened);
  EXPECT_EQ(direct->Identity(), linked->Identity());
  EXPECT_NE(direct->Identity(), root->Identity());
  // Opened relative to the folder, not by a name of the current folder.
  const std::map<std::string, Listed> expected = {{"inner", {EntryKind::kFolder, false}}};
  EXPECT_EQ(ListAll(*linked), expected);
}

TEST(FolderTest, RefusedAccessIsAStatus) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never refused";
  TempTree tree;
  tree.MakeFolders("locked/inner").SetMode("locked", 0);
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(Folder::Open(tree.Path("locked"), folder), FolderOpenStatus::kAccessDenied);
  std::unique_ptr<Folder> root = OpenOrFail(tree.root());
  EXPECT_EQ(root->OpenSubfolder("locked", tree.Path("locked"), folder), FolderOpenStatus::kAccessDenied);
}

TEST(FolderTest, BudgetRaisesTheSoftLimitAndLeavesRoom) {
  // In a child: the limit and the once-only budget are process-wide.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{100, 200};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    const int32_t budget = OpenFolderBudget();
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(11);
    if (limit.rlim_cur != 200) ::_exit(12);
    if (budget != 200 - 64) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setrlimit, 11: getrlimit, 12: soft limit not raised, 13: budget";
}

TEST(FolderTest, BudgetHasAFloor) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{40, 40};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    ::_exit(OpenFolderBudget() == 16 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarvel::platform

#include "platform/Folder.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "platform/Path.h"
#include "support/TempTree.h"

namespace tarvel::platform {
namespace {

using testing::TempTree;

// What a listing tells of one name. The defaulted comparison lets whole maps of these be compared
// at once.
struct Listed {
  EntryKind kind;
  bool hidden;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// Uses EXPECT because ASSERT returns without a value and so fits only void functions. After a
// failure the caller gets whatever Open left in the pointer.
std::unique_ptr<Folder> OpenOrFail(const std::string& path) {
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(Folder::Open(path, folder), FolderOpenStatus::kOpened);
  return folder;
}

// Every entry of a folder by name; a name listed twice fails the test.
std::map<std::string, Listed> ListAll(Folder& folder) {
  std::map<std::string, Listed> entries;
  // One entry serves every ReadNext call, so the map takes its own copy of the name before the
  // next call overwrites it.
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
  tree.Symlink("through-file", "f/x").Symlink("to-dangling", "dangling").MakeFifo("fifo");
  std::unique_ptr<Folder> folder = OpenOrFail(tree.Root());
  const std::map<std::string, Listed> expected = {
      {"f", {EntryKind::kFile, false}},
      {"d", {EntryKind::kFolder, false}},
      {".hidden", {EntryKind::kFile, true}},
      {".hd", {EntryKind::kFolder, true}},
      {"back\\slash", {EntryKind::kFile, false}},
      {"lf", {EntryKind::kFile, false}},
      {"ld", {EntryKind::kFolder, false}},
      {"dangling", {EntryKind::kOther, false}},
      {"loop", {EntryKind::kOther, false}},
      {"through-file", {EntryKind::kOther, false}},
      {"to-dangling", {EntryKind::kOther, false}},
      {"fifo", {EntryKind::kOther, false}},
  };
  EXPECT_EQ(ListAll(*folder), expected);
  FolderEntry entry;
  EXPECT_FALSE(folder->ReadNext(entry)) << "a finished folder stays finished";
}

TEST(FolderTest, ReadsFoldersLargerThanOneBatch) {
  TempTree tree;
  const std::string padding(100, 'n');
  for (int i = 0; i < 500; ++i) tree.Touch(padding + std::to_string(i));
  std::unique_ptr<Folder> folder = OpenOrFail(tree.Root());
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

  const std::string longest(NAME_MAX, 'd');
  tree.MakeFolders(longest);
  std::unique_ptr<Folder> root = OpenOrFail(tree.Root());
  struct Case {
    std::string name;
    FolderOpenStatus status;
  };
  const Case cases[] = {{"d", FolderOpenStatus::kOpened},          {"ld", FolderOpenStatus::kOpened},
                        {longest, FolderOpenStatus::kOpened},      {"missing", FolderOpenStatus::kNotFound},
                        {"dangling", FolderOpenStatus::kNotFound}, {"f", FolderOpenStatus::kNotAFolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Folder> sub;
    EXPECT_EQ(root->OpenSubfolder(c.name, tree.Path(c.name), sub), c.status);
    EXPECT_EQ(sub != nullptr, c.status == FolderOpenStatus::kOpened);
  }
}

// A folder deleted after it was opened (getdents64: ENOENT) is finished,
// without a failure: it contributes nothing more.
TEST(FolderTest, FolderDeletedAfterItWasOpenedIsFinished) {
  TempTree tree;
  tree.MakeFolders("d/inner");
  std::unique_ptr<Folder> root = OpenOrFail(tree.Root());
  std::unique_ptr<Folder> folder, inner;
  ASSERT_EQ(root->OpenSubfolder("d", tree.Path("d"), folder), FolderOpenStatus::kOpened);
  ASSERT_EQ(folder->OpenSubfolder("inner", tree.Path("d/inner"), inner), FolderOpenStatus::kOpened);
  std::filesystem::remove_all(tree.Path("d"));
  for (Folder* deleted : {folder.get(), inner.get()}) {
    FolderEntry entry;
    bool listed = true;
    EXPECT_NO_THROW(listed = deleted->ReadNext(entry));
    EXPECT_FALSE(listed);
  }
}

// Every entry in listing order, with its kind.
std::vector<std::pair<std::string, EntryKind>> ListInOrder(Folder& folder) {
  std::vector<std::pair<std::string, EntryKind>> entries;
  FolderEntry entry;
  while (folder.ReadNext(entry)) entries.emplace_back(entry.name, entry.kind);
  return entries;
}

std::vector<std::string> VisitAhead(const Folder& folder, int32_t limit, int32_t& visited) {
  std::vector<std::string> names;
  visited = folder.VisitListedFilesAhead(
      limit,
      [](void* context, NativeStringView name, uint64_t /*key*/) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
      },
      &names);
  return names;
}

// A first batch read early (for read-ahead) gives the same entries in the
// same order as the turn's own reads, kinds decided at the turn, and shows
// its first regular files, not hidden, before the turn; a second early read
// reads nothing more.
TEST(FolderTest, FirstBatchReadEarlyListsTheSame) {
  struct Case {
    const char* name;
    int files;
    size_t padding;
  };
  // One batch, several batches (long names), none.
  for (const Case& c : {Case{"one batch", 12, 1}, Case{"several batches", 60, 200}, Case{"empty", 0, 0}}) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.MakeFolders("d");
    for (int i = 0; i < c.files; ++i) tree.Touch("d/" + std::to_string(i) + std::string(c.padding, 'n'));
    if (c.files > 0) {
      tree.Touch("d/.hidden")
          .MakeFifo("d/fifo")
          .MakeFolders("d/sub")
          .Symlink("d/link", "0" + std::string(c.padding, 'n'));
      tree.Symlink("d/dangling", "nowhere");
    }
    std::unique_ptr<Folder> plain = OpenOrFail(tree.Path("d"));
    const auto expected = ListInOrder(*plain);
    std::unique_ptr<Folder> early = OpenOrFail(tree.Path("d"));
    early->ReadFirstBatchEarly();
    int32_t visited = 0;
    const std::vector<std::string> ahead = VisitAhead(*early, 1000, visited);
    EXPECT_EQ(visited, static_cast<int32_t>(ahead.size()));
    early->ReadFirstBatchEarly();
    // The link that led nowhere leads to a file by the turn: its kind is
    // the turn's. (The new file itself may or may not be listed.)
    tree.Touch("d/nowhere");
    const auto listed = ListInOrder(*early);
    auto expected_now = expected;
    for (auto& [name, kind] : expected_now) {
      if (name == "dangling") kind = EntryKind::kFile;
    }
    auto listed_now = listed;
    std::erase_if(listed_now, [](const auto& entry) { return entry.first == "nowhere"; });
    EXPECT_EQ(listed_now, expected_now);
    // The files shown ahead are the first regular files listed, in order.
    std::vector<std::string> first_files;
    for (const auto& [name, kind] : expected) {
      if (kind == EntryKind::kFile && name[0] != '.' && name != "link" && first_files.size() < ahead.size()) {
        first_files.push_back(name);
      }
    }
    EXPECT_EQ(ahead, first_files);
    EXPECT_EQ(ahead.empty(), c.files == 0);
    if (c.files > 40) {
      EXPECT_LT(ahead.size(), static_cast<size_t>(c.files) / 2) << "more than one batch shown";
    }
    if (c.files > 0 && c.files < 20) {
      EXPECT_EQ(ahead.size(), static_cast<size_t>(c.files));
    }
  }
}

// A folder deleted before its first batch is read early finishes at its
// turn, as it would have without the early read.
TEST(FolderTest, FirstBatchReadEarlyOfADeletedFolderFinishesAtTheTurn) {
  TempTree tree;
  tree.Touch("d/f");
  std::unique_ptr<Folder> folder = OpenOrFail(tree.Path("d"));
  std::filesystem::remove_all(tree.Path("d"));
  folder->ReadFirstBatchEarly();
  int32_t visited = 0;
  EXPECT_TRUE(VisitAhead(*folder, 8, visited).empty());
  FolderEntry entry;
  bool listed = true;
  EXPECT_NO_THROW(listed = folder->ReadNext(entry));
  EXPECT_FALSE(listed);
}

// A path longer than PATH_MAX opens in pieces, with the same statuses.
TEST(FolderTest, OpenByAPathLongerThanPathMax) {
  TempTree tree;
  std::vector<std::string> levels;
  std::string relative;
  for (int i = 0; i < 50; ++i) {
    // Each level has 118 letters and a number from 10 to 59, so 120 characters, well within
    // NAME_MAX. With the slashes, 50 levels make 6,050 characters, beyond the 4,096 of PATH_MAX on
    // Linux.
    levels.push_back(std::string(118, static_cast<char>('a' + i % 26)) + std::to_string(10 + i));
    relative += levels.back() + "/";
  }
  // The levels are passed one by one, since the system refuses a single path of this length.
  tree.TouchBelow(levels, "file", "x");
  ASSERT_GT(tree.Path(relative).size(), size_t{PATH_MAX});
  std::unique_ptr<Folder> deep = OpenOrFail(tree.Path(relative.substr(0, relative.size() - 1)));
  ASSERT_NE(deep, nullptr);
  const std::map<std::string, Listed> expected = {{"file", {EntryKind::kFile, false}}};
  EXPECT_EQ(ListAll(*deep), expected);
  struct Case {
    std::string path;
    FolderOpenStatus status;
  };
  // The last path is about twice as long, with its missing folder in the middle: the status must
  // come from the piece that failed, though more pieces follow.
  const Case cases[] = {
      {tree.Path(relative + "file"), FolderOpenStatus::kNotAFolder},
      {tree.Path(relative + "missing"), FolderOpenStatus::kNotFound},
      {tree.Path(relative + "missing/" + relative), FolderOpenStatus::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    std::unique_ptr<Folder> folder;
    EXPECT_EQ(Folder::Open(c.path, folder), c.status);
  }
}

TEST(FolderTest, IdentityIsTheSameThroughALink) {
  TempTree tree;
  tree.MakeFolders("d/inner").Symlink("ld", "d");
  std::unique_ptr<Folder> root = OpenOrFail(tree.Root());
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
  std::unique_ptr<Folder> root = OpenOrFail(tree.Root());
  EXPECT_EQ(root->OpenSubfolder("locked", tree.Path("locked"), folder), FolderOpenStatus::kAccessDenied);
}

// Descriptors open in this process, counted the slow way: every number
// below the limit is asked about.
rlim_t CountOpenDescriptors(rlim_t limit) {
  rlim_t count = 0;
  // F_GETFD changes nothing and fails for a number that is not open, which makes it a plain test
  // for use.
  for (rlim_t fd = 0; fd < limit; ++fd) count += ::fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1u : 0u;
  return count;
}

// The budget is what the soft limit leaves after the descriptors in use and
// a reserve of two, and at least one; asking for it changes no limit, and
// RaiseOpenFileLimit raises the soft limit to the hard one. Each case in a
// child of its own: the limit and the once-only budget are process-wide.
TEST(FolderTest, BudgetFollowsTheSoftLimitAndTheDescriptorsInUse) {
  struct Case {
    rlim_t soft, hard;
    int extra_open;  // descriptors the child opens before asking
  };
  const Case cases[] = {{100, 200, 0}, {100, 200, 20}, {8, 8, 0}, {40, 40, 10}, {6, 6, 0}, {4, 4, 0}, {8, 8, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.soft << "/" << c.hard << " +" << c.extra_open);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      rlimit limit{c.soft, c.hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
      // Close what the test program left open above the standard streams
      // and the report pipe, so that small limits leave room.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report[1]) ::close(fd);
      }
      for (int i = 0; i < c.extra_open; ++i) {
        if (::open("/dev/null", O_RDONLY) < 0) ::_exit(11);
      }
      const int32_t budget = OpenFolderBudget();
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(12);
      const rlim_t soft_after_budget = limit.rlim_cur;
      RaiseOpenFileLimit();
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(12);
      const int64_t values[5] = {budget, static_cast<int64_t>(soft_after_budget),
                                 static_cast<int64_t>(CountOpenDescriptors(limit.rlim_cur)),
                                 static_cast<int64_t>(limit.rlim_cur), OpenFolderBudget()};
      if (::write(report[1], values, sizeof values) != static_cast<ssize_t>(sizeof values)) ::_exit(13);
      ::_exit(0);
    }
    ::close(report[1]);
    int64_t values[5] = {};
    const ssize_t got = ::read(report[0], values, sizeof values);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: setrlimit, 11: open, 12: getrlimit, 13: write";
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof values));
    const int64_t in_use = values[2];
    EXPECT_EQ(values[1], static_cast<int64_t>(c.soft)) << "the budget leaves the soft limit as it was";
    EXPECT_EQ(values[0], std::max<int64_t>(int64_t{1}, static_cast<int64_t>(c.soft) - in_use - 2));
    EXPECT_EQ(values[3], static_cast<int64_t>(c.hard)) << "RaiseOpenFileLimit raises the soft limit to the hard one";
    EXPECT_EQ(values[4], values[0]) << "worked out once";
    EXPECT_GE(in_use, 3 + c.extra_open) << "standard output and error, the report pipe and the extra ones";
  }
}

// A path kept as links gives what joining each name on in turn gives, for
// starts with and without a separator at their end; the part below the start
// is joined on to any prefix the same way.
TEST(FolderPathTest, LinksJoinLikeAppendPath) {
  struct Case {
    std::string start;
    std::vector<std::string> names;
    std::string prefix;  // what the names below the start are joined to
    std::string absolute;
    std::string below;
  };
  const Case cases[] = {
      {"/", {}, "typed", "/", "typed"},
      {"/", {"a"}, "typed", "/a", "typed/a"},
      {"/tmp/t", {"a", "b c", "d"}, "t/", "/tmp/t/a/b c/d", "t/a/b c/d"},
      {"/tmp/t", {"x"}, "", "/tmp/t/x", "x"},
      {"/tmp/t", {"x", "y"}, "tools//", "/tmp/t/x/y", "tools//x/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.absolute);
    auto path = std::make_shared<const FolderPath>(c.start);
    std::string joined = c.start;
    for (const std::string& name : c.names) {
      path = std::make_shared<const FolderPath>(path, name);
      AppendPath(joined, name);
    }
    EXPECT_EQ(path->Absolute(), c.absolute);
    EXPECT_EQ(joined, c.absolute);
    std::string below = c.prefix;
    path->AppendBelowStart(below);
    EXPECT_EQ(below, c.below);
  }
}

// Released from the deep end, a chain far deeper than the stack would take
// by recursion goes link by link; a branch still held keeps its parents.
TEST(FolderPathTest, DeepChainIsReleasedWithoutRecursion) {
  auto path = std::make_shared<const FolderPath>("/r");
  SharedFolderPath kept;
  for (int depth = 1; depth <= 1'000'000; ++depth) {
    path = std::make_shared<const FolderPath>(path, "d");
    if (depth == 3) kept = path;
  }
  path.reset();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Absolute(), "/r/d/d/d");
}

// A sub-folder opened with its path as links reports that path, whole, in
// its failure messages, and so does a folder opened by such a path.
TEST(FolderPathTest, FolderOpenedByLinksIsTheFolderOfTheWholePath) {
  TempTree tree;
  tree.Touch("a/b/f.dll");
  const auto start = std::make_shared<const FolderPath>(tree.Root());
  const auto a = std::make_shared<const FolderPath>(start, "a");
  const auto b = std::make_shared<const FolderPath>(a, "b");
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(Folder::Open(b, folder), FolderOpenStatus::kOpened);
  EXPECT_EQ(ListAll(*folder), (std::map<std::string, Listed>{{"f.dll", {EntryKind::kFile, false}}}));
  std::unique_ptr<Folder> root = OpenOrFail(tree.Root());
  std::unique_ptr<Folder> sub;
  ASSERT_EQ(root->OpenSubfolder("a", a, sub), FolderOpenStatus::kOpened);
  EXPECT_EQ(Folder::Open(std::make_shared<const FolderPath>(a, "missing"), folder), FolderOpenStatus::kNotFound);
}

}  // namespace
}  // namespace tarvel::platform

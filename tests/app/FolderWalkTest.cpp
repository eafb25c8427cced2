#include "walk/FolderWalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "support/TempTree.h"

namespace tarvel::walk {
namespace {

using testing::TempTree;
using Paths = std::vector<std::string>;

// The default budget is larger than the number of folders in the trees used here, so sub-folders
// wait open unless a test passes a smaller one. A failure to open the root leaves this function as
// an exception.
Paths Walk(const std::string& path, bool recursive, int32_t budget = 1000) {
  FolderWalk walk(path, recursive, budget);
  Paths paths;
  platform::NativeString next;
  while (walk.Next(next)) paths.push_back(next);
  return paths;
}

// The breadth-first order worked out independently, through the standard
// library's listing (the same file-system order) of a tree without links or
// hidden names.
Paths ReferenceWalk(const std::string& root) {
  Paths paths;
  // Names in the queue are either empty, for the root, or begin with a slash, so they can be
  // appended to root directly: "" leads to "/x", then "/x/y", then "/x/y/d.dll".
  std::deque<std::string> folders = {""};
  while (!folders.empty()) {
    const std::string relative = folders.front();
    folders.pop_front();
    for (const auto& entry : std::filesystem::directory_iterator(root + relative)) {
      const std::string name = relative + "/" + entry.path().filename().string();
      // is_directory follows links, so a link to a parent folder would keep this loop running
      // forever; hence the limit to trees without links.
      if (entry.is_directory()) {
        folders.push_back(name);
      } else {
        paths.push_back(root + name);
      }
    }
  }
  return paths;
}

// For results whose order within a folder is not fixed. Duplicates disappear in a set, so a test
// that must rule out repeats has to check the number of paths as well.
std::set<std::string> AsSet(const Paths& paths) { return {paths.begin(), paths.end()}; }

// Eight files, two of them directly in the root; the recursion test relies on both numbers.
// "empty" holds nothing and must add nothing to the result.
void BuildNestedTree(TempTree& tree) {
  tree.Touch("a.dll").Touch("b.txt").Touch("x/c.dll").Touch("x/y/d.dll").Touch("x/y/z/e.dll");
  tree.Touch("w/f.dll").Touch("w/g.dll").Touch("w/v/h.dll").MakeFolders("empty");
}

TEST(FolderWalkTest, RecursiveWalkIsBreadthFirstInFileSystemOrder) {
  TempTree tree;
  BuildNestedTree(tree);
  const Paths paths = Walk(tree.Root(), true);
  EXPECT_EQ(paths, ReferenceWalk(tree.Root()));
  EXPECT_EQ(paths.size(), 8u);
  // Files of the root come before any file of a sub-folder.
  const auto first_nested = std::find_if(paths.begin(), paths.end(), [&](const std::string& path) {
    return path.find('/', tree.Root().size() + 1) != std::string::npos;
  });
  EXPECT_EQ(first_nested - paths.begin(), 2);
}

TEST(FolderWalkTest, WithoutRecursionOnlyTheRootsFiles) {
  TempTree tree;
  BuildNestedTree(tree);
  EXPECT_EQ(AsSet(Walk(tree.Root(), false)), (std::set<std::string>{tree.Path("a.dll"), tree.Path("b.txt")}));
}

TEST(FolderWalkTest, HiddenFilesAndFoldersArePassedOver) {
  TempTree tree;
  tree.Touch("a.dll").Touch(".h.dll").Touch(".hid/c.dll").Touch("x/.d.dll").Touch("x/e.dll");
  EXPECT_EQ(AsSet(Walk(tree.Root(), true)), (std::set<std::string>{tree.Path("a.dll"), tree.Path("x/e.dll")}));
}

TEST(FolderWalkTest, YieldedPathsBeginWithThePathAsTyped) {
  TempTree tree;
  tree.Touch("tools/a.dll").Touch("tools/sub/b.dll");
  // The working folder comes back however the test ends, early returns of
  // a failed ASSERT included.
  struct WorkingFolderRestorer {
    std::filesystem::path previous = std::filesystem::current_path();
    ~WorkingFolderRestorer() { std::filesystem::current_path(previous); }
  } restorer;
  ASSERT_EQ(::chdir(tree.Root().c_str()), 0);
  struct Case {
    std::string typed;
    std::string a;
    std::string b;
  };
  const Case cases[] = {
      {"tools", "tools/a.dll", "tools/sub/b.dll"},
      {"tools/", "tools/a.dll", "tools/sub/b.dll"},
      {"tools//", "tools//a.dll", "tools//sub/b.dll"},
      {"./tools/../tools", "./tools/../tools/a.dll", "./tools/../tools/sub/b.dll"},
      {tree.Path("tools/"), tree.Path("tools/a.dll"), tree.Path("tools/sub/b.dll")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(Walk(c.typed, true), (Paths{c.a, c.b}));
  }
  ASSERT_EQ(::chdir((tree.Root() + "/tools").c_str()), 0);
  EXPECT_EQ(Walk(".", true), (Paths{"./a.dll", "./sub/b.dll"}));
}

TEST(FolderWalkTest, LinksAreFollowedAndCyclesEnd) {
  TempTree tree;
  tree.Touch("a.dll").Touch("x/c.dll").Symlink("x/up", "..").Symlink("x/self", ".").Symlink("lc", "x/c.dll");
  tree.Touch("outside/o.dll").Symlink("x/out", "../outside");
  const Paths paths = Walk(tree.Root(), true);
  EXPECT_EQ(AsSet(paths), (std::set<std::string>{tree.Path("a.dll"), tree.Path("lc"), tree.Path("x/c.dll"),
                                                 tree.Path("outside/o.dll")}));
  EXPECT_EQ(paths.size(), 4u) << "each folder is walked once, under the name met first";
}

// A folder reached twice is walked once, under the path by which the
// breadth-first walk reached it first, whether that is a link nearer the
// root or a plain path nearer than a link, whatever the open-folder budget.
TEST(FolderWalkTest, FolderReachedTwiceIsWalkedUnderThePathMetFirst) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::string file;                                        // the one file, where it lies
    std::string expected;                                    // the path it is yielded under
  };
  const Case cases[] = {
      {"a link nearer the root", {{"near", "deep/t"}}, "deep/t/f.dll", "near/f.dll"},
      {"a plain path nearer than the link", {{"x/y/far", "../../t"}}, "t/f.dll", "t/f.dll"},
      {"two links, the nearer first", {{"x/y/far", "../../d/e/t"}, {"near", "d/e/t"}}, "d/e/t/f.dll", "near/f.dll"},
      {"a link back to the root", {{"d/e/root", "../.."}}, "f.dll", "f.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.Touch(c.file);
    for (const auto& [link, target] : c.links) {
      tree.MakeFolders(std::filesystem::path(link).parent_path().string()).Symlink(link, target);
    }
    for (int32_t budget : {1, 2, 1000}) {
      SCOPED_TRACE(budget);
      EXPECT_EQ(Walk(tree.Root(), true, budget), (Paths{tree.Path(c.expected)}));
    }
  }
}

TEST(FolderWalkTest, EntriesThatAreNeitherFilesNorFoldersGiveNothing) {
  TempTree tree;
  tree.Touch("a.dll").MakeFifo("fifo");
  EXPECT_EQ(Walk(tree.Root(), true), (Paths{tree.Path("a.dll")}));
}

// A link that leads nowhere, or that loops, is neither a file nor a folder:
// like a FIFO it gives nothing, in any folder of the walk.
TEST(FolderWalkTest, LinksThatLeadNowhereGiveNothing) {
  TempTree tree;
  tree.Touch("f").Symlink("dangling", "nowhere").Symlink("loop", "loop").Symlink("through-file", "f/x");
  tree.Touch("x/g").Symlink("x/dangling", "../nowhere").Symlink("x/loop-a", "loop-b").Symlink("x/loop-b", "loop-a");
  EXPECT_EQ(AsSet(Walk(tree.Root(), true)), (std::set<std::string>{tree.Path("f"), tree.Path("x/g")}));
}

TEST(FolderWalkTest, OrderIsTheSameWhenFoldersWaitAsPaths) {
  TempTree tree;
  for (int i = 0; i < 300; ++i) {
    tree.Touch(std::string("f").append(std::to_string(i)).append("/a.dll"));
    if (i % 7 == 0) tree.Touch(std::string("f").append(std::to_string(i)).append("/deeper/b.dll"));
  }
  tree.Touch("top.dll");
  const Paths unlimited = Walk(tree.Root(), true);
  ASSERT_EQ(unlimited.size(), 300u + 43u + 1u);
  for (int32_t budget : {1, 2, 16}) {
    SCOPED_TRACE(budget);
    EXPECT_EQ(Walk(tree.Root(), true, budget), unlimited);
  }
}

// The descriptors this process holds open now.
int OpenDescriptorCount() {
  int count = 0;
  const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (int fd = 0; fd < limit; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}

// The budget bounds the folders held open at once (the folder being read
// among them): every folder beyond it waits as a path. Each folder of the
// tree holds files and a sub-folder under names of its own, so the listing
// order puts a file after the sub-folder in some of them: the count taken at
// that file sees the budget filled, and never one more.
TEST(FolderWalkTest, AtMostTheBudgetOfFoldersIsOpenAtOnce) {
  TempTree tree;
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::to_string(i);
    tree.Touch("top" + name + ".dll").Touch("f" + name + "/a" + name + ".dll");
    tree.Touch("f" + name + "/z" + name + ".dll").Touch("f" + name + "/s" + name + "/b.dll");
  }
  for (int32_t budget : {1, 2, 5, 16}) {
    SCOPED_TRACE(budget);
    const int before = OpenDescriptorCount();
    int most_open = 0;
    {
      FolderWalk walk(tree.Root(), true, budget);
      most_open = OpenDescriptorCount() - before;
      platform::NativeString path;
      size_t files = 0;
      while (walk.Next(path)) {
        ++files;
        most_open = std::max(most_open, OpenDescriptorCount() - before);
      }
      EXPECT_EQ(files, 160u);
    }
    EXPECT_EQ(most_open, budget);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

// The queue as the read-ahead sees it: the folders entered next, in order,
// those waiting unopened (past the budget) shown as none.
TEST(FolderWalkTest, QueuedFoldersAreTheFoldersEnteredNextInOrder) {
  TempTree tree;
  tree.Touch("top.dll").Touch("s/f.dll").Touch("u/g.dll").Touch("v/h.dll");
  // The root and two sub-folders open; the third waits as a path.
  FolderWalk walk(tree.Root(), true, 3);
  platform::NativeString path;
  ASSERT_TRUE(walk.Next(path));
  ASSERT_EQ(path, tree.Path("top.dll"));
  // The walk lists the root whole before entering a sub-folder, but the
  // queue holds only the sub-folders met so far: read the rest first.
  std::vector<platform::FolderIdentity> queued;
  Paths rest;
  while (walk.Next(path)) {
    if (queued.empty()) {
      for (int32_t index = 0; walk.QueuedFolder(index) != nullptr; ++index) {
        queued.push_back(walk.QueuedFolder(index)->Identity());
      }
      EXPECT_EQ(walk.QueuedFolder(-1), nullptr);
      EXPECT_EQ(walk.QueuedFolder(5), nullptr);
    }
    rest.push_back(path);
  }
  ASSERT_EQ(rest.size(), 3u);
  // The first file came from the first sub-folder, so the queue then held
  // the other two: one open, one waiting as a path.
  ASSERT_EQ(queued.size(), 1u);
  const std::string second = std::filesystem::path(rest[1]).parent_path().string();
  std::unique_ptr<platform::Folder> folder;
  ASSERT_EQ(platform::Folder::Open(second, folder), platform::FolderOpenStatus::kOpened);
  EXPECT_EQ(queued[0], folder->Identity());
}

TEST(FolderWalkTest, WaitingFolderThatVanishesOrStopsBeingAFolderIsPassedOver) {
  for (bool replace_with_file : {false, true}) {
    SCOPED_TRACE(replace_with_file);
    TempTree tree;
    tree.Touch("s/f.dll").Touch("u/g.dll");
    // With a budget of one, both sub-folders wait as paths; once the first
    // one yields its file, the other is still waiting.
    FolderWalk walk(tree.Root(), true, 1);
    platform::NativeString path;
    ASSERT_TRUE(walk.Next(path));
    const std::string other = path == tree.Path("s/f.dll") ? "u" : "s";
    std::filesystem::remove_all(tree.Path(other));
    if (replace_with_file) tree.Touch(other);
    EXPECT_FALSE(walk.Next(path));
  }
}

// Sub-folders are opened when met: one deleted while it waits open in the
// queue gives nothing more (reading it says ENOENT), one renamed meanwhile
// is read through its descriptor, its files under the path as met.
TEST(FolderWalkTest, OpenedFolderThatVanishesOrIsRenamedWhileItWaits) {
  for (bool rename : {false, true}) {
    SCOPED_TRACE(rename);
    TempTree tree;
    tree.Touch("s/f.dll").Touch("u/g.dll").Touch("u/deeper/h.dll");
    FolderWalk walk(tree.Root(), true, 1000);
    platform::NativeString path;
    ASSERT_TRUE(walk.Next(path));
    const std::string other = path == tree.Path("s/f.dll") ? "u" : "s";
    ASSERT_TRUE(path == tree.Path("s/f.dll") || path == tree.Path("u/g.dll")) << path;
    if (rename) {
      std::filesystem::rename(tree.Path(other), tree.Path("renamed"));
    } else {
      std::filesystem::remove_all(tree.Path(other));
    }
    Paths rest;
    while (walk.Next(path)) rest.push_back(path);
    if (other == "s") {
      // "u" went first; its sub-folder "deeper" was opened and waits too.
      EXPECT_EQ(rest, rename ? (Paths{tree.Path("s/f.dll"), tree.Path("u/deeper/h.dll")})
                             : (Paths{tree.Path("u/deeper/h.dll")}));
    } else {
      EXPECT_EQ(rest, rename ? (Paths{tree.Path("u/g.dll"), tree.Path("u/deeper/h.dll")}) : Paths{});
    }
  }
}

TEST(FolderWalkTest, MissingRootIsDirectoryNotFound) {
  TempTree tree;
  tree.Touch("file");
  // A plain file used as the root counts as a missing folder too.
  for (const char* name : {"missing", "file", "missing/"}) {
    SCOPED_TRACE(name);
    std::string message;
    try {
      // If nothing is thrown, message stays empty and the comparison below fails.
      Walk(tree.Path(name), true);
    } catch (const DirectoryNotFoundException& failure) {
      message = failure.Message();
    }
    // The message names the path without its trailing slash: "missing/" is cut to "missing". The
    // other names have no slash, so find returns npos and substr keeps them whole.
    const std::string absolute = tree.Path(std::string(name).substr(0, std::string(name).find('/')));
    EXPECT_EQ(message, "Could not find a part of the path '" + absolute + "'.");
  }
}

TEST(FolderWalkTest, FoldersThatCannotBeReadArePassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never refused";
  TempTree tree;
  tree.Touch("a.dll").Touch("locked/b.dll").Touch("open/c.dll").SetMode("locked", 0);
  EXPECT_EQ(AsSet(Walk(tree.Root(), true)), (std::set<std::string>{tree.Path("a.dll"), tree.Path("open/c.dll")}));
  tree.SetMode("locked", 0700).Touch("closed/d.dll").SetMode("closed", 0);
  EXPECT_EQ(Walk(tree.Path("closed"), true), Paths{});
}

// A listing the test writes: entries with the attributes a platform may
// report, sub-folders listed the same way.
class ListedFolder final : public platform::Folder {
 public:
  // Two independent parts: entries is what reading the folder reports, subfolders is what can be
  // opened. A folder named only in entries is reported but answers kNotFound when opened.
  struct Listing {
    std::vector<platform::FolderEntry> entries;
    std::map<std::string, Listing> subfolders;
  };

  ListedFolder(Listing listing, uint64_t identity) : listing_(std::move(listing)), identity_(identity) {}

  using platform::Folder::OpenSubfolder;
  platform::FolderOpenStatus OpenSubfolder(platform::NativeStringView name, const platform::SharedFolderPath&,
                                           std::unique_ptr<platform::Folder>& folder) const override {
    const auto found = listing_.subfolders.find(std::string(name));
    if (found == listing_.subfolders.end()) return platform::FolderOpenStatus::kNotFound;
    folder = std::make_unique<ListedFolder>(found->second, identity_ * 16 + listing_.subfolders.size());
    return platform::FolderOpenStatus::kOpened;
  }
  bool ReadNext(platform::FolderEntry& entry) override {
    if (next_ == listing_.entries.size()) return false;
    entry = listing_.entries[next_++];
    return true;
  }
  platform::FolderIdentity Identity() const override { return {1, identity_}; }
  intptr_t NativeHandle() const noexcept override { return -1; }

 private:
  Listing listing_;
  uint64_t identity_;
  size_t next_ = 0;
};

// Windows marks entries as system; the walk passes them over, files and
// folders alike, as it does hidden ones.
TEST(FolderWalkTest, SystemAndHiddenEntriesArePassedOver) {
  using platform::EntryKind;
  ListedFolder::Listing sub{{{"b.dll", EntryKind::kFile, false, false}}, {}};
  ListedFolder::Listing system_folder{{{"c.dll", EntryKind::kFile, false, false}}, {}};
  ListedFolder::Listing root{{{"a.dll", EntryKind::kFile, false, false},
                              {"system.dll", EntryKind::kFile, false, true},
                              {"hidden.dll", EntryKind::kFile, true, false},
                              {"hidden-system.dll", EntryKind::kFile, true, true},
                              {"system", EntryKind::kFolder, false, true},
                              {"hidden", EntryKind::kFolder, true, false},
                              {"sub", EntryKind::kFolder, false, false}},
                             {{"sub", sub}, {"system", system_folder}, {"hidden", system_folder}}};
  FolderWalk walk(std::make_unique<ListedFolder>(root, 1),
                  std::make_shared<const platform::FolderPath>(platform::NativeString("/absolute/typed")), "typed",
                  /*recursive=*/true, 100);
  Paths paths;
  for (platform::NativeString path; walk.Next(path);) paths.push_back(path);
  EXPECT_EQ(paths, (Paths{"typed/a.dll", "typed/sub/b.dll"}));
}

}  // namespace
}  // namespace tarvel::walk

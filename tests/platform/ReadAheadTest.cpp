#include "platform/ReadAhead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/ReadAheadTestHook.h"
#include "support/TempTree.h"

namespace tarvel::platform {
namespace {

using testing::TempTree;

// The names opened in one folder, as inotify reports them, from when it is
// made until Take().
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  std::multiset<std::string> Take() {
    std::multiset<std::string> names;
    alignas(inotify_event) std::array<char, 65536> buffer;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof event;
        if (event.len > 0 && (event.mask & IN_ISDIR) == 0) names.insert(name);
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

std::vector<std::string> g_hinted;
std::vector<intptr_t> g_hinted_in;  // the folder handle of each hint
void RecordHint(intptr_t folder_handle, NativeStringView name) {
  g_hinted.emplace_back(name);
  g_hinted_in.push_back(folder_handle);
}

// Folders after the current one, as a walk's queue would give them.
class FolderList final : public UpcomingFolders {
 public:
  explicit FolderList(std::vector<Folder*> folders) : folders_(std::move(folders)) {}
  Folder* At(int32_t index) const noexcept override {
    return static_cast<size_t>(index) < folders_.size() ? folders_[static_cast<size_t>(index)] : nullptr;
  }

 private:
  std::vector<Folder*> folders_;
};

// Hints on from the first file, with a recording hook, for one test.
class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hinted.clear();
    g_hinted_in.clear();
    SetReadAheadAlwaysOn(true);
    SetFileHintedHook(RecordHint);
  }
  void TearDown() override {
    SetReadAheadAlwaysOn(false);
    SetFileHintedHook(nullptr);
  }
};

std::unique_ptr<Folder> OpenOrFail(const std::string& path) {
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(Folder::Open(path, folder), FolderOpenStatus::kOpened);
  return folder;
}

// Walks one folder as the scan does, hinting before each file; returns the
// files in listing order.
std::vector<std::string> WalkHinting(Folder& folder, ReadAhead& read_ahead) {
  std::vector<std::string> files;
  FolderEntry entry;
  while (folder.ReadNext(entry)) {
    if (entry.hidden || entry.kind != EntryKind::kFile) continue;
    read_ahead.BeforeInspection(folder);
    files.push_back(entry.name);
  }
  return files;
}

TEST_F(ReadAheadTest, OpensOnlyRegularFilesTheListingShowsAndEachOnce) {
  TempTree tree;
  for (int i = 0; i < 20; ++i) tree.Touch("f" + std::to_string(i), std::string(static_cast<size_t>(100 + i), 'x'));
  tree.Touch(".hidden", "h").MakeFifo("fifo").Symlink("dangling", "nowhere").Symlink("link", "f0");
  tree.Symlink("fifo-link", "fifo").MakeFolders("sub");
  const bool has_device = ::mknod(tree.Path("device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  // A FIFO with no writer: a blocking open of it would hang the test.
  std::unique_ptr<Folder> folder = OpenOrFail(tree.Root());
  OpenWatch watch(tree.Root());
  ReadAhead read_ahead;
  const std::vector<std::string> files = WalkHinting(*folder, read_ahead);
  const std::multiset<std::string> opened = watch.Take();

  // The files but the first were each opened once by a hint, ahead of
  // their turn; nothing else was opened.
  std::multiset<std::string> expected;
  for (const std::string& name : files) {
    if (name.starts_with("f") && name != "fifo" && name != "fifo-link" && name != files.front()) expected.insert(name);
  }
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(std::multiset<std::string>(g_hinted.begin(), g_hinted.end()), expected);
  for (const char* never : {"fifo", "fifo-link", "dangling", "link", ".hidden", "device"}) {
    EXPECT_EQ(opened.count(never), 0u) << never;
  }
  static_cast<void>(has_device);
}

TEST_F(ReadAheadTest, AtMostAFixedNumberAheadAndNeverBeyondTheBatchRead) {
  // Long names: a 4,096-byte batch holds about 16 of them, so 100 files
  // take several batches.
  TempTree tree;
  const std::string padding(200, 'n');
  for (int i = 0; i < 100; ++i) tree.Touch(std::to_string(1000 + i) + padding, "x");
  std::unique_ptr<Folder> folder = OpenOrFail(tree.Root());
  ReadAhead read_ahead;
  std::vector<std::string> listed;
  FolderEntry entry;
  while (folder->ReadNext(entry)) {
    listed.push_back(entry.name);
    const size_t hinted_before = g_hinted.size();
    read_ahead.BeforeInspection(*folder);
    SCOPED_TRACE(listed.size());
    // Every hint is of a file not listed yet, at most kFilesAhead past it.
    for (size_t i = hinted_before; i < g_hinted.size(); ++i) {
      EXPECT_EQ(std::count(listed.begin(), listed.end(), g_hinted[i]), 0);
    }
    EXPECT_LE(g_hinted.size(), listed.size() - 1 + ReadAhead::kFilesAhead);
  }
  ASSERT_EQ(listed.size(), 100u);
  // Each batch's first file comes before any hint of it: the hints stop at
  // the end of the batch read, so 100 files in k batches give 100 - k.
  const std::set<std::string> distinct(g_hinted.begin(), g_hinted.end());
  EXPECT_EQ(distinct.size(), g_hinted.size());
  EXPECT_GT(g_hinted.size(), 80u);
  EXPECT_LT(g_hinted.size(), 99u);
}

// The regular files, not hidden, that a folder's first batch lists.
std::vector<std::string> FirstBatchFiles(const std::string& path) {
  std::unique_ptr<Folder> folder = OpenOrFail(path);
  folder->ReadFirstBatchEarly();
  std::vector<std::string> names;
  folder->VisitListedFilesAhead(
      10000,
      [](void* context, NativeStringView name, uint64_t /*key*/) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
      },
      &names);
  return names;
}

// Across folders: when the current folder lists fewer than kFilesAhead
// files ahead, the first batches of the folders entered next are hinted,
// in the walk's order; still only regular files, each once, never more
// than kFilesAhead ahead, never past a folder's first batch before its
// turn.
TEST_F(ReadAheadTest, HintsCrossIntoTheFirstBatchesOfTheFoldersEnteredNext) {
  TempTree tree;
  const std::string padding(200, 'n');
  tree.Touch("a/a0", "x").Touch("a/a1", "x").Touch("a/a2", "x");
  for (int i = 0; i < 4; ++i) tree.Touch("b/b" + std::to_string(i), "x");
  tree.Touch("b/.hidden", "h").MakeFifo("b/fifo").Symlink("b/link", "b0").Symlink("b/dangling", "nowhere");
  tree.MakeFolders("b/sub");
  static_cast<void>(::mknod(tree.Path("b/device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)));
  // Long names: several batches.
  for (int i = 0; i < 60; ++i) tree.Touch("c/c" + std::to_string(i) + padding, "x");
  for (int i = 0; i < 5; ++i) tree.Touch("d/d" + std::to_string(i), "x");
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  std::vector<std::unique_ptr<Folder>> folders;
  std::vector<std::unique_ptr<OpenWatch>> watches;
  for (const std::string& name : names) {
    folders.push_back(OpenOrFail(tree.Path(name)));
    watches.push_back(std::make_unique<OpenWatch>(tree.Path(name)));
  }
  const std::vector<std::string> c_first_batch = FirstBatchFiles(tree.Path("c"));
  ASSERT_LT(c_first_batch.size(), 40u);
  watches[2]->Take();  // that listing opened nothing, but start clean

  ReadAhead read_ahead;
  std::vector<std::string> walked;          // "folder/name" in the walk's order
  std::vector<std::string> hinted;          // the same for the hints
  std::map<std::string, size_t> hinted_at;  // when (files walked before the hint)
  for (size_t f = 0; f < folders.size(); ++f) {
    std::vector<Folder*> after;
    for (size_t g = f + 1; g < folders.size(); ++g) after.push_back(folders[g].get());
    const FolderList upcoming(after);
    FolderEntry entry;
    while (folders[f]->ReadNext(entry)) {
      if (entry.hidden || entry.kind != EntryKind::kFile) continue;
      // The link is walked as a file but never hinted: it counts for
      // neither.
      if (entry.name != "link") walked.push_back(names[f] + "/" + entry.name);
      const size_t before = g_hinted.size();
      read_ahead.BeforeInspection(*folders[f], upcoming);
      for (size_t i = before; i < g_hinted.size(); ++i) {
        size_t in = 0;
        while (in < folders.size() && folders[in]->NativeHandle() != g_hinted_in[i]) ++in;
        ASSERT_LT(in, folders.size());
        const std::string hint = names[in] + "/" + g_hinted[i];
        SCOPED_TRACE(hint);
        EXPECT_TRUE(hinted_at.emplace(hint, walked.size()).second) << "hinted twice";
        EXPECT_GE(in, f) << "a folder already walked";
        if (in > f && names[in] == "c") {
          EXPECT_NE(std::find(c_first_batch.begin(), c_first_batch.end(), g_hinted[i]), c_first_batch.end())
              << "past the first batch before its turn";
        }
        hinted.push_back(hint);
      }
    }
  }
  ASSERT_EQ(walked.size(), 3u + 4u + 60u + 5u);
  // Each hint is of a file after the one about to be inspected, at most
  // kFilesAhead files of the walk ahead of it.
  for (const auto& [hint, at] : hinted_at) {
    SCOPED_TRACE(hint);
    const auto position = std::find(walked.begin(), walked.end(), hint);
    ASSERT_NE(position, walked.end());
    const size_t index = static_cast<size_t>(position - walked.begin());
    EXPECT_GE(index, at);
    EXPECT_LE(index, at - 1 + ReadAhead::kFilesAhead);
  }
  // b's files, and the first of d's, were asked for before their turn.
  for (const char* early : {"b/b0", "b/b1", "b/b2", "b/b3", "d/d0"}) {
    SCOPED_TRACE(early);
    ASSERT_EQ(hinted_at.count(early), 1u);
  }
  EXPECT_LE(hinted_at["b/b0"], 3u);
  // What inotify saw opened is what was hinted, and nothing else.
  for (size_t f = 1; f < folders.size(); ++f) {
    SCOPED_TRACE(names[f]);
    std::multiset<std::string> expected;
    for (const std::string& hint : hinted) {
      if (hint.starts_with(names[f] + "/")) expected.insert(hint.substr(names[f].size() + 1));
    }
    EXPECT_EQ(watches[f]->Take(), expected);
  }
}

// At most kFoldersAhead folders after the current one are looked at, and
// none past one that waits unopened.
TEST_F(ReadAheadTest, HintsAcrossFoldersAreBounded) {
  TempTree tree;
  tree.Touch("now/file", "x");
  for (int i = 0; i < 6; ++i) tree.Touch("next" + std::to_string(i) + "/file", "x");
  std::unique_ptr<Folder> current = OpenOrFail(tree.Path("now"));
  std::vector<std::unique_ptr<Folder>> next;
  for (int i = 0; i < 6; ++i) next.push_back(OpenOrFail(tree.Path("next" + std::to_string(i))));
  struct Row {
    const char* name;
    std::vector<Folder*> upcoming;
    size_t hints;
  };
  const Row rows[] = {
      {"six folders of one file",
       {next[0].get(), next[1].get(), next[2].get(), next[3].get(), next[4].get(), next[5].get()},
       static_cast<size_t>(ReadAhead::kFoldersAhead)},
      {"the second waits unopened", {next[0].get(), nullptr, next[2].get()}, 1},
      {"none after", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_hinted.clear();
    std::unique_ptr<Folder> folder = OpenOrFail(tree.Path("now"));
    ReadAhead read_ahead;
    FolderEntry entry;
    ASSERT_TRUE(folder->ReadNext(entry));
    read_ahead.BeforeInspection(*folder, FolderList(row.upcoming));
    EXPECT_EQ(g_hinted.size(), row.hints);
  }
  static_cast<void>(current);
}

TEST_F(ReadAheadTest, AFileChangedAfterItsHintIsReadAsItThenIs) {
  TempTree tree;
  tree.Touch("a", "first").Touch("b", "old bytes of b").Touch("c", "old bytes of c");
  std::unique_ptr<Folder> folder = OpenOrFail(tree.Root());
  ReadAhead read_ahead;
  FolderEntry entry;
  ASSERT_TRUE(folder->ReadNext(entry));
  read_ahead.BeforeInspection(*folder);
  ASSERT_EQ(g_hinted.size(), 2u);
  // Both hinted; now one is cut short in place, the other replaced whole.
  std::filesystem::resize_file(tree.Path("b"), 3);
  tree.Touch("c.new", "new");
  std::filesystem::rename(tree.Path("c.new"), tree.Path("c"));
  for (const auto& [name, bytes] : {std::pair{"b", "old"}, std::pair{"c", "new"}}) {
    SCOPED_TRACE(name);
    File file = File::OpenForSharedRead(tree.Path(name), *folder, name);
    std::array<uint8_t, 64> buffer{};
    const int32_t got = file.Read(buffer);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), bytes);
    EXPECT_EQ(file.Length(), 3);
  }
}

TEST(ReadAheadSwitchTest, OffUntilAReadFindsBytesNotInMemoryAndOffAgainWhenAllAre) {
  TempTree tree;
  for (int i = 0; i < 60; ++i) tree.Touch("f" + std::to_string(i), std::string(5000, 'x'));
  g_hinted.clear();
  SetFileHintedHook(RecordHint);
  struct Unhook {
    ~Unhook() { SetFileHintedHook(nullptr); }
  } unhook;
  std::unique_ptr<Folder> folder = OpenOrFail(tree.Root());
  ReadAhead read_ahead;
  FolderEntry entry;
  ASSERT_TRUE(folder->ReadNext(entry));
  read_ahead.BeforeInspection(*folder);
  EXPECT_FALSE(read_ahead.IsActive()) << "on with no read seen";
  // Hints off, none is made.
  EXPECT_TRUE(g_hinted.empty());
  // Drop a file's pages, then read it as the inspection does: the read
  // finds them gone, and the next file turns hints on.
  {
    File file = File::OpenForSharedRead(tree.Path(entry.name), *folder, entry.name);
    const int fd = static_cast<int>(file.NativeHandle());
    ASSERT_EQ(::fdatasync(fd), 0);  // dirty pages are never dropped
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    void* view = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    unsigned char resident = 0;
    ASSERT_EQ(::mincore(view, 4096, &resident), 0);
    ::munmap(view, 4096);
    if ((resident & 1) != 0) GTEST_SKIP() << "this file system keeps pages the kernel was told to drop";
    std::array<uint8_t, 4096> buffer{};
    EXPECT_EQ(file.Read(buffer), 4096);
  }
  ASSERT_TRUE(folder->ReadNext(entry));
  read_ahead.BeforeInspection(*folder);
  ASSERT_TRUE(read_ahead.IsActive()) << "a read that found its page gone did not turn hints on";
  // Every file was just written, so in memory: hints go off after a run of
  // them.
  int files = 2;
  while (read_ahead.IsActive() && folder->ReadNext(entry)) {
    read_ahead.BeforeInspection(*folder);
    ++files;
  }
  EXPECT_FALSE(read_ahead.IsActive());
  EXPECT_LE(files, 2 + ReadAhead::kCachedRunToStop);
  EXPECT_GT(files, 2);
}

}  // namespace
}  // namespace tarvel::platform

#include "platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "platform/FileMapping.h"
#include "platform/Folder.h"
#include "platform/ReadTestHook.h"
#include "support/TempTree.h"

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;

// Views of the mapping's first 16 bytes made until none can be (at most
// 100): as many as the SIGBUS handler's table has slots free.
std::vector<std::unique_ptr<MappedView>> TakeEveryView(const FileMapping& mapping) {
  std::vector<std::unique_ptr<MappedView>> views;
  while (views.size() < 100) {
    std::unique_ptr<MappedView> view = mapping.CreateView(0, 16);
    if (view == nullptr) break;
    views.push_back(std::move(view));
  }
  return views;
}

class FileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    tree_.Touch(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return tree_.Path(name);
  }

  std::string In(const std::string& relative) const { return tree_.Path(relative); }

  tarvel::testing::TempTree tree_;
};

// The message of the Failure that the action raises, or what happened instead.
template <typename Failure, typename Action>
std::string FailureOf(Action action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.Message();
  } catch (const Exception& failure) {
    return std::string("wrong kind: ") + failure.KindName() + ": " + failure.Message();
  }
  return "(no failure)";
}

template <typename Failure>
std::string OpenFailure(const std::string& path) {
  return FailureOf<Failure>([&path] { File::OpenForSharedRead(path); });
}

// The page size the system reports: views are made of whole pages.
const int32_t kPage = static_cast<int32_t>(::sysconf(_SC_PAGESIZE));

std::vector<uint8_t> Bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 251);
  return bytes;
}

uint8_t ByteAt(const std::vector<uint8_t>& bytes, int64_t offset) { return bytes.at(static_cast<size_t>(offset)); }

TEST_F(FileTest, MissingFileAndMissingFolder) {
  const std::string file = In("absent.dll");
  EXPECT_EQ(OpenFailure<FileNotFoundException>(file), "Could not find file '" + file + "'.");
  const std::string deep = In("absent/child.dll");
  EXPECT_EQ(OpenFailure<DirectoryNotFoundException>(deep), "Could not find a part of the path '" + deep + "'.");
  // A regular file on the way (ENOTDIR).
  const std::string through = Write("plain.bin", {1}) + "/child.dll";
  EXPECT_EQ(OpenFailure<DirectoryNotFoundException>(through), "Could not find a part of the path '" + through + "'.");
}

std::unique_ptr<Folder> OpenFolder(const std::string& path) {
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(Folder::Open(path, folder), FolderOpenStatus::kOpened);
  return folder;
}

// A file of an open folder is opened by its name relative to the folder:
// found after the folder was renamed; its failures name the path given,
// made absolute, and tell a missing file from a missing folder.
// Whether a file's first read found its bytes in memory, which decides if
// its blocks may be read piece by piece: known only for a file opened from
// its folder's listing and read from its start. A file whose pages were
// dropped (as on storage not read yet, or one whose every read is a round
// trip) says no.
TEST_F(FileTest, FirstReadFoundInMemoryTellsWhetherTheBytesWereCached) {
  const std::vector<uint8_t> bytes = Bytes(64 * 1024);
  Write("cache/f.bin", bytes);
  std::unique_ptr<Folder> folder = OpenFolder(In("cache"));
  std::vector<uint8_t> buffer(4096);
  {
    File listed = File::OpenForSharedRead(In("cache/f.bin"), *folder, "f.bin");
    EXPECT_FALSE(listed.FirstReadFoundInMemory()) << "nothing read yet";
    ASSERT_EQ(listed.Read(buffer), 4096);
    EXPECT_TRUE(listed.FirstReadFoundInMemory()) << "just written, so in memory";
  }
  {
    File by_path = File::OpenForSharedRead(In("cache/f.bin"));
    ASSERT_EQ(by_path.Read(buffer), 4096);
    EXPECT_FALSE(by_path.FirstReadFoundInMemory()) << "a file given by path is never asked";
  }
  // Dropped pages: written out first, since dirty pages stay.
  const int fd = ::open(In("cache/f.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // Asked with mincore, which reads nothing: a read without waiting may
  // start the read-ahead that brings the page back.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  unsigned char resident = 1;
  const bool asked = ::mincore(mapped, page, &resident) == 0;
  ::munmap(mapped, page);
  const bool dropped = asked && (resident & 1) == 0;
  if (!dropped) GTEST_SKIP() << "this file system keeps the pages (tmpfs, say)";
  File cold = File::OpenForSharedRead(In("cache/f.bin"), *folder, "f.bin");
  ASSERT_EQ(cold.Read(buffer), 4096);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin()));
  EXPECT_FALSE(cold.FirstReadFoundInMemory());
}

TEST_F(FileTest, OpenRelativeToAnOpenFolder) {
  const std::vector<uint8_t> bytes = Bytes(10);
  Write("dir/f.bin", bytes);
  tree_.MakeFolders("gone");
  std::unique_ptr<Folder> folder = OpenFolder(In("dir"));
  std::unique_ptr<Folder> gone = OpenFolder(In("gone"));
  fs::rename(In("dir"), In("moved"));
  fs::remove(In("gone"));

  File file = File::OpenForSharedRead(In("dir/f.bin"), *folder, "f.bin");
  std::array<uint8_t, 10> buffer{};
  ASSERT_EQ(file.Read(buffer), 10);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin()));
  EXPECT_EQ(file.FullPath(), In("dir/f.bin")) << "the path as given, for messages";

  // The name's control character is shown as "?" in the message.
  EXPECT_EQ(FailureOf<FileNotFoundException>(
                [&] { File::OpenForSharedRead(In("dir/absent\n.bin"), *folder, "absent\n.bin"); }),
            "Could not find file '" + In("dir/absent?.bin") + "'.");
  EXPECT_EQ(FailureOf<DirectoryNotFoundException>([&] { File::OpenForSharedRead(In("gone/f.bin"), *gone, "f.bin"); }),
            "Could not find a part of the path '" + In("gone/f.bin") + "'.")
      << "the folder was deleted after it was opened";
  EXPECT_EQ(FailureOf<FileNotFoundException>([&] { File::OpenForSharedRead("dir/absent.bin", *folder, "absent.bin"); }),
            "Could not find file '" + (fs::current_path() / "dir/absent.bin").string() + "'.")
      << "a relative path is shown absolute";
}

// A name as long as a file system takes opens like any other; one longer
// still reaches the system, which refuses it for its length.
TEST_F(FileTest, OpenRelativeToAFolderTakesNamesOfAnyLength) {
  const std::string longest(NAME_MAX, 'n');
  Write("dir/" + longest, Bytes(3));
  std::unique_ptr<Folder> folder = OpenFolder(In("dir"));
  File file = File::OpenForSharedRead(In("dir/" + longest), *folder, longest);
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(file.Read(buffer), 3);

  const std::string too_long = longest + "n";
  EXPECT_EQ(FailureOf<IOException>([&] { File::OpenForSharedRead(In("dir/" + too_long), *folder, too_long); }),
            std::string(std::strerror(ENAMETOOLONG)) + " : '" + In("dir/" + too_long) + "'");
  // Only the name is used: what follows it in memory is not read.
  const std::string followed = longest + "/more";
  File same = File::OpenForSharedRead(In("dir/" + longest), *folder, std::string_view(followed).substr(0, NAME_MAX));
  EXPECT_EQ(same.Read(buffer), 3);
}

TEST_F(FileTest, RelativePathIsShownAbsolute) {
  const std::string name = "tarvel-no-such-file-" + fs::path(tree_.Root()).filename().string();
  const std::string absolute = (fs::current_path() / name).string();
  EXPECT_EQ(OpenFailure<FileNotFoundException>(name), "Could not find file '" + absolute + "'.");
}

// POSIX opens a folder; it is refused as access denied at its first use,
// whichever comes first: a read or the length and kind.
TEST_F(FileTest, FolderIsRefusedLikeAccessDenied) {
  const std::string& folder = tree_.Root();
  const std::string denied = "Access to the path '" + folder + "' is denied.";
  File read_first = File::OpenForSharedRead(folder);
  std::array<uint8_t, 2> buffer{};
  EXPECT_EQ(FailureOf<UnauthorizedAccessException>([&] { read_first.Read(buffer); }), denied);
  File status_first = File::OpenForSharedRead(folder);
  EXPECT_EQ(FailureOf<UnauthorizedAccessException>([&] { (void)status_first.Length(); }), denied);
  EXPECT_EQ(FailureOf<UnauthorizedAccessException>([&] { (void)status_first.IsRegularFile(); }), denied);
}

// The status is taken at first use and kept: a regular file that only had
// its first bytes read never needs it, and one asked for it keeps the
// length it had then.
TEST_F(FileTest, LengthIsTakenOnceAtFirstUse) {
  const std::string path = Write("grows.bin", Bytes(100));
  File file = File::OpenForSharedRead(path);
  std::array<uint8_t, 2> buffer{};
  ASSERT_EQ(file.Read(buffer), 2);
  EXPECT_EQ(file.Length(), 100);
  fs::resize_file(path, 300);
  EXPECT_EQ(file.Length(), 100);
  File moved = std::move(file);
  EXPECT_EQ(moved.Length(), 100);
  EXPECT_TRUE(moved.IsRegularFile());
}

// A short read says nothing about a file's length, whether the file was
// listed in a folder or opened by path: only the status query tells it,
// and on POSIX it is taken before the first read. So a file that grows
// after its reads keeps the length it had then (not a read's count, not
// its new length), and is reported changed unless one read held it whole.
TEST_F(FileTest, ShortReadsLeaveTheLengthToTheFile) {
  std::unique_ptr<Folder> folder;
  ASSERT_EQ(Folder::Open(tree_.Root(), folder), FolderOpenStatus::kOpened);
  struct Case {
    const char* name;
    size_t size;
    bool listed;                // opened relative to its folder, else by path
    std::vector<size_t> reads;  // the sizes asked, in turn
  };
  const Case kCases[] = {
      {"short.bin", 5, true, {4096}},    {"empty.bin", 0, true, {4096}},     {"exact.bin", 64, true, {64}},
      {"by-path.bin", 5, false, {4096}}, {"later.bin", 50, true, {8, 4096}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Write(c.name, Bytes(c.size));
    File file = c.listed ? File::OpenForSharedRead(In(c.name), *folder, c.name) : File::OpenForSharedRead(In(c.name));
    for (const size_t asked : c.reads) {
      std::vector<uint8_t> buffer(asked);
      (void)file.Read(buffer);
    }
    fs::resize_file(In(c.name), 300);
    EXPECT_TRUE(file.IsRegularFile());
    EXPECT_EQ(file.Length(), static_cast<int64_t>(c.size));
    const bool whole_in_one_read = c.reads.size() == 1 && c.reads[0] > c.size;
    EXPECT_EQ(file.ChangedSinceRead(), !whole_in_one_read);
    // A regular file with bytes, mapped at the length it had.
    if (c.size > 0) {
      EXPECT_NE(FileMapping::Create(file), nullptr);
    }
  }
}

// The seam that caps each read: every read, by position or at an offset,
// asks for at most the limit, and the bytes are the file's.
TEST_F(FileTest, ReadSizeLimitCapsEveryRead) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Write("capped.bin", bytes);
  for (const size_t limit : {size_t{1}, size_t{1000}, size_t{4095}}) {
    SCOPED_TRACE(limit);
    SetReadSizeLimit(limit);
    File file = File::OpenForSharedRead(In("capped.bin"));
    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(8192);
    int32_t count = 0;
    while ((count = file.Read(buffer)) > 0) {
      EXPECT_LE(static_cast<size_t>(count), limit);
      got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    }
    EXPECT_EQ(got, bytes);
    const int32_t at = file.ReadAt(5000, buffer);
    EXPECT_EQ(static_cast<size_t>(at), limit);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + at, bytes.begin() + 5000));
  }
  SetReadSizeLimit(0);
  File file = File::OpenForSharedRead(In("capped.bin"));
  std::vector<uint8_t> buffer(8192);
  EXPECT_EQ(file.Read(buffer), 8192) << "no cap once removed";
}

// The test made once the bytes of a file have been read: cut, or written
// (a cut included), since the status query is a change. The status is
// taken before the first read whenever the caller asks for the length, so
// the file is compared with itself as it was before any byte was read: a
// change made between the first read and the caller's first question is
// told like any other (were the status taken then, it would describe the
// changed file, and the first bytes, from the file before, would pass).
TEST_F(FileTest, ChangedSinceReadTellsCutsBelowTheBytesReadAndWrites) {
  // When the caller asks for the length: never, before the reads, after the
  // reads but before the change, after the change.
  enum class Asked { kNever, kBeforeReads, kAfterReads, kAfterChange };
  struct Change {
    const char* name;
    int change;  // 0: none; > 0: cut to that length; -1: written in place
  };
  const Change kChanges[] = {
      {"untouched", 0},
      {"cut below the bytes read", 5999},
      // A cut moves the modification time, wherever it falls.
      {"cut to the bytes read", 6000},
      {"cut past the bytes read", 7000},
      {"written in place", -1},
  };
  const std::pair<Asked, const char*> kAsked[] = {{Asked::kNever, "length never asked"},
                                                  {Asked::kBeforeReads, "length asked before the reads"},
                                                  {Asked::kAfterReads, "length asked after the reads"},
                                                  {Asked::kAfterChange, "length asked after the change"}};
  for (const Change& c : kChanges) {
    for (const auto& [asked, asked_name] : kAsked) {
      SCOPED_TRACE(std::string(c.name) + ", " + asked_name);
      const std::string path = Write("changing.bin", Bytes(8000));
      File file = File::OpenForSharedRead(path);
      if (asked == Asked::kBeforeReads) {
        EXPECT_EQ(file.Length(), 8000);
      }
      // 6,000 bytes, by position and at an offset.
      std::vector<uint8_t> buffer(3000);
      ASSERT_EQ(static_cast<size_t>(file.Read(buffer)), buffer.size());
      ASSERT_EQ(static_cast<size_t>(file.ReadAt(static_cast<int64_t>(buffer.size()), buffer)), buffer.size());
      if (asked == Asked::kAfterReads) {
        EXPECT_EQ(file.Length(), 8000);
      }
      if (c.change > 0) fs::resize_file(path, static_cast<uintmax_t>(c.change));
      if (c.change < 0) {
        // A write whose time the file system can tell from the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write("x", 1);
      }
      // The length the file had before its first read, whatever came after.
      if (asked == Asked::kAfterChange) {
        EXPECT_EQ(file.Length(), 8000);
      }
      EXPECT_EQ(file.ChangedSinceRead(), c.change != 0);
    }
  }
}

// One read from the start that held the whole file, as its status gave it,
// is one account of the file: a change after it, or between the status and
// that read, alters nothing the reader used, and no query is made. A read
// that stopped anywhere else, one more read, or a file that was not whole
// in that read is tested as any other.
TEST_F(FileTest, ChangedSinceReadPassesOverAFileHeldWholeByItsFirstRead) {
  struct Case {
    const char* name;
    size_t size;       // the file's length at its status
    size_t asked;      // the first read's count
    bool second_read;  // a read of no bytes after it
    int change_at;     // 0: after the reads; 1: between the status and the read
    int change;        // > 0: the file written anew with this length; -1: written in place
    bool changed;
  };
  const Case kCases[] = {
      {"whole, written in place after", 100, 4096, false, 0, -1, false},
      {"whole, cut after", 100, 4096, false, 0, 10, false},
      {"whole, written anew at its length before the read", 100, 4096, false, 1, 100, false},
      {"written anew longer before the read", 100, 4096, false, 1, 200, true},
      {"written anew shorter before the read", 100, 4096, false, 1, 50, true},
      {"read to its length, no more asked", 100, 100, false, 0, -1, true},
      {"read in part", 8000, 4096, false, 0, -1, true},
      {"whole, then a read of no bytes", 100, 4096, true, 0, -1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("whole.bin", Bytes(c.size));
    File file = File::OpenForSharedRead(path);
    const auto change = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.change > 0) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(static_cast<size_t>(c.change), 'y');
      } else {
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write("x", 1);
      }
    };
    EXPECT_EQ(file.Length(), static_cast<int64_t>(c.size));
    if (c.change_at == 1) change();
    std::vector<uint8_t> buffer(c.asked);
    ASSERT_GT(file.Read(buffer), 0);
    if (c.second_read) {
      std::vector<uint8_t> more(64);
      ASSERT_EQ(file.Read(more), 0);
    }
    if (c.change_at == 0) change();
    EXPECT_EQ(file.ChangedSinceRead(), c.changed);
  }
}

// Reads that return fewer bytes than asked (a FUSE or network file system
// may): a first read cut short below the file's length did not hold it
// whole, so a change after it is told; one that stopped at the length,
// short of the count it could ask, did.
TEST_F(FileTest, ChangedSinceReadWithReadsCutShort) {
  struct Case {
    const char* name;
    size_t size;
    size_t limit;  // the most each read asks for
    bool changed;
  };
  const Case kCases[] = {
      {"first read cut short below the length", 100, 64, true},
      {"first read cut at the length exactly", 64, 64, true},
      {"first read stopped at the length", 50, 64, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("short.bin", Bytes(c.size));
    SetReadSizeLimit(c.limit);
    File file = File::OpenForSharedRead(path);
    std::vector<uint8_t> buffer(4096);
    ASSERT_EQ(static_cast<size_t>(file.Read(buffer)), std::min(c.size, c.limit));
    SetReadSizeLimit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write("x", 1);
    EXPECT_EQ(file.ChangedSinceRead(), c.changed);
  }
}

// Once the status is taken, any later read counts, even one of no bytes,
// and a later change is told again.
TEST_F(FileTest, ChangedSinceReadAsksAgainAfterAReadThatFollowsTheStatus) {
  const std::string path = Write("later.bin", Bytes(8000));
  File file = File::OpenForSharedRead(path);
  std::vector<uint8_t> buffer(4096);
  ASSERT_EQ(file.Read(buffer), 4096);
  EXPECT_EQ(file.Length(), 8000);
  std::vector<uint8_t> none;
  ASSERT_EQ(file.ReadAt(100, none), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write("x", 1);
  EXPECT_TRUE(file.ChangedSinceRead());
}

// A mapping made after the status reads the file as a read does.
TEST_F(FileTest, ChangedSinceReadCountsAMappingMadeAfterTheStatus) {
  const std::string path = Write("mapped.bin", Bytes(8000));
  File file = File::OpenForSharedRead(path);
  std::vector<uint8_t> buffer(4096);
  ASSERT_EQ(file.Read(buffer), 4096);
  const std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write("x", 1);
  EXPECT_TRUE(file.ChangedSinceRead());
}

TEST_F(FileTest, ReadAtReadsAtItsOffset) {
  const std::vector<uint8_t> bytes = Bytes(10000);
  File file = File::OpenForSharedRead(Write("at.bin", bytes));
  std::array<uint8_t, 16> buffer{};
  struct Case {
    int64_t offset;
    int32_t got;
  };
  const Case kCases[] = {{0, 16}, {5000, 16}, {9990, 10}, {10000, 0}, {20000, 0}, {17, 16}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offset);
    ASSERT_EQ(file.ReadAt(c.offset, buffer), c.got);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.got, bytes.begin() + c.offset));
  }
  EXPECT_EQ(file.Seek(100, SeekOrigin::kBegin), 100);
  ASSERT_EQ(file.Read(buffer), 16);
  EXPECT_EQ(buffer[0], bytes[100]) << "Seek puts the position back after positioned reads";
  EXPECT_THROW(file.ReadAt(-1, buffer), IOException);
  File folder = File::OpenForSharedRead(tree_.Root());
  EXPECT_EQ(FailureOf<UnauthorizedAccessException>([&] { folder.ReadAt(0, buffer); }),
            "Access to the path '" + tree_.Root() + "' is denied.");
}

TEST_F(FileTest, UnreadableFileIsAccessDenied) {
  const std::string path = Write("locked.bin", {1, 2});
  tree_.SetMode("locked.bin", 0);
  if (std::ifstream(path).is_open()) GTEST_SKIP() << "running with rights that ignore file modes";
  EXPECT_EQ(OpenFailure<UnauthorizedAccessException>(path), "Access to the path '" + path + "' is denied.");
}

TEST_F(FileTest, FifoOpensWithoutAWriter) {
  tree_.MakeFifo("pipe");
  const std::string path = In("pipe");
  File file = File::OpenForSharedRead(path);  // would hang here if the open waited
  EXPECT_TRUE(file.IsOpen());
  EXPECT_FALSE(file.IsRegularFile());
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(file.Read(buffer), 0);  // no writer: at the end
  EXPECT_EQ(FileMapping::Create(file), nullptr);
}

// A file of a folder's listing that is a FIFO by the time it is opened
// (its name replaced since the listing) is passed over as the walk passes
// over FIFOs: a read that finds no bytes yet ends it, rather than waiting
// for a writer that holds it open and may never write. Bytes already there
// are read. (A FIFO given as the path waits for its bytes.)
TEST_F(FileTest, ListedFileThatIsNowAFifoDoesNotWaitForAWriter) {
  struct Case {
    const char* name;
    bool writer;          // a writer holds the FIFO open meanwhile
    std::string written;  // what it wrote before the read
    int32_t read;         // the count the first read gives
  };
  const Case kCases[] = {
      {"a writer that never writes", true, "", 0},
      {"no writer", false, "", 0},
      {"bytes there already", true, "MZ", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tarvel::testing::TempTree tree;
    tree.MakeFifo("pipe.dll");
    const std::string path = tree.Path("pipe.dll");
    std::unique_ptr<Folder> folder = OpenFolder(tree.Root());
    // Both ends in one descriptor: the FIFO has a writer until it is closed.
    int writer = -1;
    if (c.writer) {
      writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      if (!c.written.empty()) {
        ASSERT_EQ(::write(writer, c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
      }
    }
    File file = File::OpenForSharedRead(path, *folder, "pipe.dll");
    std::array<uint8_t, 4096> buffer{};
    std::future<int32_t> read = std::async(std::launch::async, [&] { return file.Read(buffer); });
    const bool ended = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // Gone, the last writer ends a read that waits.
    if (writer >= 0) ::close(writer);
    EXPECT_TRUE(ended) << "the read waited for the writer";
    EXPECT_EQ(read.get(), c.read);
  }
}

TEST_F(FileTest, ReadSeekAndLength) {
  const std::vector<uint8_t> bytes = Bytes(1000);
  File file = File::OpenForSharedRead(Write("data.bin", bytes));
  EXPECT_TRUE(file.IsRegularFile());
  EXPECT_EQ(file.Length(), 1000);
  EXPECT_EQ(file.Position(), 0);
  std::array<uint8_t, 10> buffer{};
  ASSERT_EQ(file.Read(buffer), 10);
  EXPECT_EQ(buffer[9], bytes[9]);
  EXPECT_EQ(file.Seek(-4, SeekOrigin::kEnd), 996);
  EXPECT_EQ(file.Read(buffer), 4);
  EXPECT_EQ(buffer[3], bytes[999]);
  EXPECT_EQ(file.Read(buffer), 0);
  EXPECT_EQ(file.Seek(-500, SeekOrigin::kCurrent), 500);
  EXPECT_THROW(file.Seek(-1, SeekOrigin::kBegin), IOException);

  File moved = std::move(file);
  // The move leaves the source closed, as File.h says, so it closes nothing.
  EXPECT_FALSE(file.IsOpen());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.Position(), 500);
  moved.Close();
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_THROW(moved.Read(buffer), IOException);
}

TEST_F(FileTest, MappedViewsShowTheFile) {
  const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(3 * kPage + 77));
  File file = File::OpenForSharedRead(Write("mapped.bin", bytes));
  std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  struct Case {
    int64_t offset;
    int32_t size;
    bool has_view;
  };
  const Case kCases[] = {
      {0, 1, true},
      {1, kPage, true},
      {kPage - 1, 2, true},
      {kPage + 1, 2 * kPage - 192, true},
      {0, 3 * kPage + 77, true},
      {3 * kPage - 288, 365, true},
      {3 * kPage - 288, 366, false},
      {-1, 2, false},
      {0, 0, false},
      {100, 0, false},
      {0, -1, false},
  };
  std::vector<std::unique_ptr<MappedView>> views;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.size);
    std::unique_ptr<MappedView> view = mapping->CreateView(c.offset, c.size);
    ASSERT_EQ(view != nullptr, c.has_view);
    if (view == nullptr) continue;
    const std::vector<uint8_t> seen(view->Data(), view->Data() + c.size);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), bytes.begin() + c.offset));
    views.push_back(std::move(view));
  }
  // Views stay valid after the mapping and the file are gone, and a file
  // left alone spoils none of them.
  const uint64_t spoiled_before = MappedViewsSpoiledOnThisThread();
  mapping.reset();
  file.Close();
  EXPECT_EQ(views.back()->Data()[0], ByteAt(bytes, 3 * kPage - 288));
  views.clear();
  EXPECT_EQ(MappedViewsSpoiledOnThisThread(), spoiled_before);
}

TEST_F(FileTest, EmptyFileHasNoMapping) {
  File file = File::OpenForSharedRead(Write("empty.bin", {}));
  EXPECT_EQ(FileMapping::Create(file), nullptr);
}

// Pages cut off a file while a view of them lives read as zeros, once per
// page counted for the reading thread; pages the file still holds keep
// their bytes and count nothing.
TEST_F(FileTest, PagesOfAViewCutOffTheFileReadAsZerosAndAreCounted) {
  const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(6 * kPage));
  const std::string path = Write("cut.bin", bytes);
  File file = File::OpenForSharedRead(path);
  std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  std::unique_ptr<MappedView> view = mapping->CreateView(100, 6 * kPage - 100);
  std::unique_ptr<MappedView> untouched = mapping->CreateView(kPage, kPage);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(untouched, nullptr);
  fs::resize_file(path, static_cast<uintmax_t>(2 * kPage + 10));
  struct Case {
    int64_t file_offset;
    uint8_t expected;
    uint64_t lost_pages_after;
  };
  const Case kCases[] = {
      {100, bytes[100], 0},    {2 * kPage + 5, ByteAt(bytes, 2 * kPage + 5), 0},  // the last page, kept in part
      {2 * kPage + 100, 0, 0},                          // past the end, but on a page the file still holds
      {3 * kPage, 0, 1},       {4 * kPage - 96, 0, 1},  // the same page again: already replaced
      {5 * kPage - 1, 0, 2},
  };
  const uint64_t before = MappedViewsSpoiledOnThisThread();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file_offset);
    EXPECT_EQ(view->Data()[c.file_offset - 100], c.expected);
    EXPECT_EQ(MappedViewsSpoiledOnThisThread() - before, c.lost_pages_after);
  }
  EXPECT_EQ(untouched->Data()[7], ByteAt(bytes, kPage + 7));
  // Another thread reads a lost page of its own: counted there, not here.
  uint64_t other_thread_count = 0;
  std::thread([&] {
    const uint64_t start = MappedViewsSpoiledOnThisThread();
    EXPECT_EQ(view->Data()[5 * kPage + 50 - 100], 0);
    other_thread_count = MappedViewsSpoiledOnThisThread() - start;
  }).join();
  EXPECT_EQ(other_thread_count, 1u);
  EXPECT_EQ(MappedViewsSpoiledOnThisThread() - before, 2u);
  // Released, each view asks the file: both were made before the cut, so
  // both count, the one whose bytes all stayed too (it cannot tell).
  view.reset();
  EXPECT_EQ(MappedViewsSpoiledOnThisThread() - before, 3u);
  untouched.reset();
  EXPECT_EQ(MappedViewsSpoiledOnThisThread() - before, 4u);
  // A mapping takes the File's status, taken before the cut: a view made
  // from it now, of bytes the file still holds, counts all the same.
  std::unique_ptr<FileMapping> same_file = FileMapping::Create(file);
  ASSERT_NE(same_file, nullptr);
  std::unique_ptr<MappedView> stale = same_file->CreateView(0, 2 * kPage + 10);
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(stale->Data()[2 * kPage + 9], ByteAt(bytes, 2 * kPage + 9));
  stale.reset();
  EXPECT_EQ(MappedViewsSpoiledOnThisThread() - before, 5u);
  // A view made after the cut through the file opened again, of bytes the
  // file holds, counts nothing.
  File reopened = File::OpenForSharedRead(path);
  std::unique_ptr<FileMapping> later = FileMapping::Create(reopened);
  ASSERT_NE(later, nullptr);
  std::unique_ptr<MappedView> fresh = later->CreateView(0, 2 * kPage + 10);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Data()[2 * kPage + 9], ByteAt(bytes, 2 * kPage + 9));
  fresh.reset();
  EXPECT_EQ(MappedViewsSpoiledOnThisThread() - before, 5u);
  EXPECT_EQ(later->CreateView(0, 2 * kPage + 11), nullptr) << "beyond the length the new File took";
}

// Each view has a mark of its own, set once a page of it read as zeros, by
// whichever thread read it; views left untouched stay unmarked. Only a
// range inside one live view has a mark: other memory, a range that runs
// past a view's end and a released view's addresses have none.
TEST_F(FileTest, EachViewIsMarkedWhenAPageOfItIsLost) {
  const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(6 * kPage));
  const std::string path = Write("marked.bin", bytes);
  File file = File::OpenForSharedRead(path);
  std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  std::unique_ptr<MappedView> first = mapping->CreateView(0, 6 * kPage);
  std::unique_ptr<MappedView> second = mapping->CreateView(0, 6 * kPage);
  std::unique_ptr<MappedView> kept = mapping->CreateView(0, kPage);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(kept, nullptr);
  const LostPageMark first_mark = LostPageMark::Of(first->Data(), static_cast<size_t>(6 * kPage));
  const LostPageMark second_mark = LostPageMark::Of(second->Data() + kPage, 10);
  const LostPageMark kept_mark = LostPageMark::Of(kept->Data(), static_cast<size_t>(kPage));
  EXPECT_TRUE(first_mark.WatchesView());
  EXPECT_TRUE(second_mark.WatchesView());
  EXPECT_TRUE(kept_mark.WatchesView());
  const uint8_t stack_bytes[16] = {};
  EXPECT_FALSE(LostPageMark::Of(stack_bytes, sizeof stack_bytes).WatchesView()) << "no view";
  EXPECT_FALSE(LostPageMark::Of(kept->Data(), static_cast<size_t>(kPage) + 1).WatchesView()) << "past the view";
  EXPECT_FALSE(LostPageMark().IsSet());

  fs::resize_file(path, static_cast<uintmax_t>(2 * kPage));
  EXPECT_EQ(first->Data()[2 * kPage - 1], ByteAt(bytes, 2 * kPage - 1));
  EXPECT_FALSE(first_mark.IsSet()) << "a page the file still holds";
  EXPECT_EQ(first->Data()[4 * kPage], 0);
  EXPECT_TRUE(first_mark.IsSet());
  EXPECT_FALSE(second_mark.IsSet()) << "the same file's other view read nothing lost";
  std::thread([&] { EXPECT_EQ(second->Data()[5 * kPage + 3], 0); }).join();
  EXPECT_TRUE(second_mark.IsSet()) << "read on another thread: the view's mark is set all the same";
  EXPECT_EQ(kept->Data()[kPage - 1], ByteAt(bytes, kPage - 1));
  EXPECT_FALSE(kept_mark.IsSet());

  const uint8_t* released = first->Data();
  first.reset();
  EXPECT_FALSE(LostPageMark::Of(released, 1).WatchesView()) << "a released view";
}

// A cut is found at release by the file's size even when its modification
// time is put back afterwards (as a copy tool or an attacker may do): the
// view counts. Putting the time back alone, without a cut, counts nothing.
TEST_F(FileTest, ReleasedViewOfACutFileCountsWhenItsTimeIsPutBack) {
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut, time put back" : "time put back only");
    const std::string path = Write(cut ? "cut-back.bin" : "touched.bin", Bytes(static_cast<size_t>(3 * kPage)));
    File file = File::OpenForSharedRead(path);
    std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
    ASSERT_NE(mapping, nullptr);
    std::unique_ptr<MappedView> view = mapping->CreateView(0, 3 * kPage);
    ASSERT_NE(view, nullptr);
    struct stat before_cut {};
    ASSERT_EQ(::stat(path.c_str(), &before_cut), 0);
    if (cut) fs::resize_file(path, static_cast<uintmax_t>(2 * kPage));
    const timespec times[2] = {before_cut.st_atim, before_cut.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, before_cut.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before_cut.st_mtim.tv_nsec);
    const uint64_t spoiled_before = MappedViewsSpoiledOnThisThread();
    view.reset();
    EXPECT_EQ(MappedViewsSpoiledOnThisThread() - spoiled_before, cut ? 1u : 0u);
  }
}

// Views are made, read and released on many threads at once while another
// thread reads the lost pages of a cut file: every slot claimed is given
// back, every view shows its bytes, and each lost page is counted once, on
// the thread that read it.
TEST_F(FileTest, ThreadsMakeReadAndReleaseViewsAtOnceWhileAnotherLosesPages) {
  const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(8 * kPage));
  File file = File::OpenForSharedRead(Write("shared.bin", bytes));
  std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  constexpr int kLostPages = 15;
  const std::string cut_path = Write("cut-while-shared.bin", Bytes(static_cast<size_t>((kLostPages + 1) * kPage)));
  File cut_file = File::OpenForSharedRead(cut_path);
  std::unique_ptr<FileMapping> cut_mapping = FileMapping::Create(cut_file);
  ASSERT_NE(cut_mapping, nullptr);
  std::unique_ptr<MappedView> cut_view = cut_mapping->CreateView(0, (kLostPages + 1) * kPage);
  ASSERT_NE(cut_view, nullptr);
  fs::resize_file(cut_path, static_cast<uintmax_t>(kPage));

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<MappedView>> held;
      for (int round = 0; round < kRounds; ++round) {
        const int64_t offset = (t * 131 + round * 977) % (7 * kPage);
        const int32_t size = 1 + (t * 37 + round * 53) % kPage;
        std::unique_ptr<MappedView> view = mapping->CreateView(offset, size);
        if (view == nullptr) {
          ++missing;
          continue;
        }
        if (view->Data()[0] != ByteAt(bytes, offset) || view->Data()[size - 1] != ByteAt(bytes, offset + size - 1)) {
          ++wrong;
        }
        held.push_back(std::move(view));
        if (held.size() == 4) held.clear();  // at most 8 x 4 of the 64 slots at once
      }
    });
  }
  uint64_t lost_counted = 0;
  int nonzero = 0;
  std::thread reader([&] {
    const uint64_t start = MappedViewsSpoiledOnThisThread();
    for (int page = 1; page <= kLostPages; ++page) {
      if (cut_view->Data()[static_cast<size_t>(page * kPage + page)] != 0) ++nonzero;
    }
    lost_counted = MappedViewsSpoiledOnThisThread() - start;
  });
  for (std::thread& thread : threads) thread.join();
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(nonzero, 0);
  EXPECT_EQ(lost_counted, static_cast<uint64_t>(kLostPages));
  // Every slot the threads took was given back: all 64 but the cut view's can be taken.
  std::vector<std::unique_ptr<MappedView>> views = TakeEveryView(*mapping);
  EXPECT_EQ(views.size(), 63u);
}

// Runs `action` in a child process and tells how it ended: the signal that
// ended it, 1000 + the status it exited with otherwise (1000: it went on
// normally).
template <typename Action>
int SignalThatEnds(Action action) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    action();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_SANITIZER_HANDLES_FAULTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_SANITIZER_HANDLES_FAULTS 1
#endif
#endif

// What ends a process at a SIGBUS that is not ours: the default action, or
// under AddressSanitizer its own handler, which the platform's passes the
// fault on to (it reports, then aborts or exits with a status of its own).
void ExpectEndedAsWithoutTheHandler(int outcome) {
#ifdef TARVEL_SANITIZER_HANDLES_FAULTS
  EXPECT_NE(outcome, 1000) << "the process went on";
#else
  EXPECT_EQ(outcome, SIGBUS);
#endif
}

// Only faults inside a live view of the platform are taken over; any other
// SIGBUS ends the process as it would without the handler.
TEST_F(FileTest, OtherBusErrorsKeepTheirDefaultAction) {
  const std::vector<uint8_t> bytes = Bytes(static_cast<size_t>(3 * kPage));
  const std::string path = Write("other.bin", bytes);
  File file = File::OpenForSharedRead(path);
  std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  ASSERT_NE(mapping->CreateView(0, kPage), nullptr) << "installs the handler";
  ExpectEndedAsWithoutTheHandler(SignalThatEnds([] { ::raise(SIGBUS); }));
  ExpectEndedAsWithoutTheHandler(SignalThatEnds([&] {
    // A mapping of our own, not a view of the platform's.
    void* own = ::mmap(nullptr, static_cast<size_t>(3 * kPage), PROT_READ, MAP_PRIVATE,
                       static_cast<int>(file.NativeHandle()), 0);
    if (own == MAP_FAILED) ::_exit(3);
    if (::truncate(path.c_str(), kPage) != 0) ::_exit(4);
    volatile const uint8_t* byte = static_cast<const uint8_t*>(own) + 2 * kPage;
    (void)*byte;
  }));
  // A mapping of our own just above a live view: the view's range ends
  // below it.
  ExpectEndedAsWithoutTheHandler(SignalThatEnds([&] {
    std::unique_ptr<MappedView> view = mapping->CreateView(0, kPage);
    if (view == nullptr) ::_exit(3);
    const auto view_end = reinterpret_cast<uintptr_t>(view->Data()) + static_cast<uintptr_t>(kPage);
    void* own = MAP_FAILED;
    for (uintptr_t gap = 1; gap <= 64 && own == MAP_FAILED; ++gap) {
      own = ::mmap(reinterpret_cast<void*>(view_end + gap * static_cast<uintptr_t>(kPage)),
                   static_cast<size_t>(3 * kPage), PROT_READ, MAP_PRIVATE | MAP_FIXED_NOREPLACE,
                   static_cast<int>(file.NativeHandle()), 0);
    }
    if (own == MAP_FAILED) ::_exit(4);
    // A kernel older than MAP_FIXED_NOREPLACE takes the address as a hint only.
    if (reinterpret_cast<uintptr_t>(own) <= view_end) ::_exit(5);
    if (::truncate(path.c_str(), kPage) != 0) ::_exit(6);
    volatile const uint8_t* byte = static_cast<const uint8_t*>(own) + 2 * kPage;
    (void)*byte;
  }));
  // A view that was released no longer covers its addresses.
  ExpectEndedAsWithoutTheHandler(SignalThatEnds([&] {
    std::unique_ptr<MappedView> view = mapping->CreateView(0, 3 * kPage);
    if (view == nullptr) ::_exit(3);
    const uint8_t* data = view->Data();
    view.reset();
    void* again = ::mmap(const_cast<uint8_t*>(data), static_cast<size_t>(3 * kPage), PROT_READ, MAP_PRIVATE | MAP_FIXED,
                         static_cast<int>(file.NativeHandle()), 0);
    if (again == MAP_FAILED) ::_exit(4);
    if (::truncate(path.c_str(), kPage) != 0) ::_exit(5);
    volatile const uint8_t* byte = data + 2 * kPage;
    (void)*byte;
  }));
}

// Every live view must be known to the fault handler: beyond its table of
// 64 no view is made (the reader then copies), and a slot given back is
// used again.
TEST_F(FileTest, LiveViewsAreBoundedByTheHandlersTable) {
  File file = File::OpenForSharedRead(Write("many.bin", Bytes(static_cast<size_t>(kPage))));
  std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  std::vector<std::unique_ptr<MappedView>> views = TakeEveryView(*mapping);
  EXPECT_EQ(views.size(), 64u);
  views.pop_back();
  EXPECT_NE(mapping->CreateView(0, 16), nullptr);
}

}  // namespace
}  // namespace tarvel::platform

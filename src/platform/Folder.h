#pragma once

// Folders opened for listing. Entries come in the file system's order, read
// in batches; a sub-folder (and on POSIX, through File, a file) is opened
// relative to its open parent, following links, so a folder renamed
// meanwhile is still read and no open takes a path longer than one name. POSIX: a name that
// begins with "." is hidden, nothing is system, an entry takes the kind of
// what its links lead to, and a link that leads nowhere is neither a file
// nor a folder. A folder on a kernel file system (Linux: proc, sysfs,
// debugfs, tracefs, securityfs, cgroup and cgroup2, configfs, bpf, pstore,
// efivarfs, fusectl), told by the file system's type, is not opened for
// listing: its files are no files but the kernel's state, some refuse to be
// read and some act when they are.

#include <cstdint>
#include <memory>

#include "platform/NativeString.h"

namespace tarvel::platform {

// What a folder entry is, as its links lead.
enum class EntryKind {
  kFile,    // a regular file, or a link to one
  kFolder,  // a folder, or a link to one
  kOther,   // FIFO, socket, device, a link that leads nowhere or loops: never yielded
};

// One entry of a folder's listing.
struct FolderEntry {
  NativeString name;                   // the name in the folder, no path
  EntryKind kind = EntryKind::kOther;  // what the entry is
  bool hidden = false;                 // POSIX: the name begins with "."; Windows: the hidden attribute
  bool system = false;                 // Windows: the system attribute; never on POSIX
};

// Identity of an opened folder (device and inode on POSIX, volume and file
// ID on Windows), for telling a link cycle.
struct FolderIdentity {
  uint64_t device = 0;  // device (POSIX) or volume serial number (Windows)
  uint64_t object = 0;  // inode (POSIX) or file ID (Windows)
  // Same device and same object.
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// The path of a folder as a chain of names below a start whose absolute
// path is known. A walk makes one link per folder it meets, costing the
// name's length, and builds a whole path (the cost of its length) only when
// it is shown or opened: on a chain of folders N deep the walk's paths cost
// N links, not N paths of up to N names. The links a folder's path holds
// live as long as it does.
class FolderPath {
 public:
  // A start: an absolute path.
  explicit FolderPath(NativeString absolute_path) : name_(std::move(absolute_path)) {}
  // The sub-folder `name` of `parent`.
  FolderPath(std::shared_ptr<const FolderPath> parent, NativeString name)
      : parent_(std::move(parent)), name_(std::move(name)) {}
  FolderPath(const FolderPath&) = delete;
  FolderPath& operator=(const FolderPath&) = delete;
  // Releases a chain of parents one by one, not by recursion (a chain can be
  // deeper than the stack takes).
  ~FolderPath();

  // The start's path with each name below it joined on (AppendPath).
  NativeString Absolute() const;
  // Joins (AppendPath) each name below the start, from the top, to `path`;
  // nothing for the start itself.
  void AppendBelowStart(NativeString& path) const;

 private:
  // The chain from this path up to the start, this one first.
  template <typename Visit>
  void ForEachUpward(Visit visit) const;

  // Null for a start. Mutable for the destructor alone, which takes it from
  // a parent whose last owner it is.
  mutable std::shared_ptr<const FolderPath> parent_;
  NativeString name_;  // a start: its absolute path
};

// A folder's path as it is shared between the folders below it.
using SharedFolderPath = std::shared_ptr<const FolderPath>;

// The outcome of opening a folder: opened, or one of the expected reasons
// why not.
enum class FolderOpenStatus {
  kOpened,
  kNotFound,    // no longer there
  kNotAFolder,  // the name no longer names a folder
  kAccessDenied,
  kKernelFileSystem,  // a folder on a kernel file system: passed over like a device
};

// A folder opened for listing (see the top of this header); made by Open
// and OpenSubfolder, closed when destroyed.
class Folder {
 public:
  // Opens a folder by absolute path, of any length (POSIX: in pieces shorter
  // than PATH_MAX). The expected outcomes are a status; any other failure
  // raises IOException with the platform's text.
  static FolderOpenStatus Open(NativeStringView absolute_path, std::unique_ptr<Folder>& folder);
  // The same for a path kept as links; the folder keeps `path`.
  static FolderOpenStatus Open(const SharedFolderPath& path, std::unique_ptr<Folder>& folder);

  virtual ~Folder() = default;

  // Opens the sub-folder `name` of this folder, following a link. `path`
  // is the sub-folder's, built only for a failure message (POSIX); the
  // folder keeps it.
  virtual FolderOpenStatus OpenSubfolder(NativeStringView name, const SharedFolderPath& path,
                                         std::unique_ptr<Folder>& folder) const = 0;
  // The same with the sub-folder's absolute path given whole.
  FolderOpenStatus OpenSubfolder(NativeStringView name, NativeStringView absolute_path,
                                 std::unique_ptr<Folder>& folder) const {
    return OpenSubfolder(name, std::make_shared<const FolderPath>(NativeString(absolute_path)), folder);
  }

  // The next entry other than "." and ".."; false when the folder is
  // finished. Refused access while reading, and a folder deleted since it
  // was opened, finish the folder. Any other read failure raises IOException.
  // The entry's storage is reused (so a caller that keeps one entry makes
  // no allocation per name once it has grown); after false it holds nothing
  // of use.
  virtual bool ReadNext(FolderEntry& entry) = 0;

  // The folder's identity, for telling a folder entered twice.
  virtual FolderIdentity Identity() const = 0;

  // What VisitListedFilesAhead calls for each entry.
  using ListedFileVisitor = void (*)(void* context, NativeStringView name, uint64_t key);
  // For read-ahead: calls visit(context, name, key) for each of the next
  // entries of the batch already read (after the entry ReadNext gave last)
  // that the listing itself shows as regular files with names not hidden,
  // at most `limit` of them, and returns how many it visited. Reads nothing
  // from the file system: links, and entries whose kind would need a status
  // query, are passed over. `key` grows from entry to entry of this folder.
  // By default none is visited.
  virtual int32_t VisitListedFilesAhead(int32_t /*limit*/, ListedFileVisitor /*visit*/, void* /*context*/) const {
    return 0;
  }

  // For read-ahead: whether the batch read last seems to end the listing
  // (the kernel left room in it for an entry of the longest name), so that
  // the entries after it are those of the folders entered next. A guess: a
  // wrong one only moves hints earlier or drops them. By default false.
  virtual bool BatchSeemsLast() const noexcept { return false; }

  // For read-ahead across folders, on a folder waiting for its turn: reads
  // its first batch now, unless a batch was read already, so that
  // VisitListedFilesAhead shows its first files. ReadNext then gives the
  // same entries in the same order as without it (the batch is the one its
  // turn would have read first, taken from the same open listing), and a
  // failure of this read is met at the folder's first ReadNext, as it would
  // have been then. Costs no system call that the turn does not then save.
  // By default nothing is read.
  virtual void ReadFirstBatchEarly() {}

  // The OS handle (a descriptor on POSIX, a HANDLE on Windows), for opening
  // files relative to the folder inside the platform layer only.
  virtual intptr_t NativeHandle() const noexcept = 0;
};

// How many folders a walk may hold open at once (pending ones included):
// POSIX: what the soft limit of open files leaves after the descriptors in
// use and a small reserve, and at least 1. Worked out once, on first use,
// from the limit then in force; it changes no limit (the tool raises its
// own with RaiseOpenFileLimit at start-up, before any walk).
int32_t OpenFolderBudget();

}  // namespace tarvel::platform

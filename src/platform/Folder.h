#pragma once

// Folders opened for listing. Entries come in the file system's order, read
// in batches; a sub-folder (and on POSIX, through File, a file) is opened
// relative to its open parent, following links, so a folder renamed
// meanwhile is still read and no open takes a path longer than one name. POSIX: a name that
// begins with "." is hidden, nothing is system, an entry takes the kind of
// what its links lead to, and a link that leads nowhere is neither a file
// nor a folder.

#include <cstdint>
#include <memory>

#include "platform/NativeString.h"

namespace tarvel::platform {

enum class EntryKind {
  kFile,    // a regular file, or a link to one
  kFolder,  // a folder, or a link to one
  kOther,   // FIFO, socket, device, a link that leads nowhere or loops: never yielded
};

struct FolderEntry {
  NativeString name;
  EntryKind kind = EntryKind::kOther;
  bool hidden = false;
  bool system = false;
};

// Identity of an opened folder (device and inode on POSIX, volume and file
// ID on Windows), for telling a link cycle.
struct FolderIdentity {
  uint64_t device = 0;
  uint64_t object = 0;
  friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

enum class FolderOpenStatus {
  kOpened,
  kNotFound,    // no longer there
  kNotAFolder,  // the name no longer names a folder
  kAccessDenied,
};

class Folder {
 public:
  // Opens a folder by absolute path, of any length (POSIX: in pieces shorter
  // than PATH_MAX). The expected outcomes are a status; any other failure
  // raises IOException with the platform's text.
  static FolderOpenStatus Open(NativeStringView absolute_path, std::unique_ptr<Folder>& folder);

  virtual ~Folder() = default;

  // Opens the sub-folder `name` of this folder, following a link.
  // `absolute_path` is used only in failure messages.
  virtual FolderOpenStatus OpenSubfolder(NativeStringView name, NativeStringView absolute_path,
                                         std::unique_ptr<Folder>& folder) const = 0;

  // The next entry other than "." and ".."; false when the folder is
  // finished. Refused access while reading, and a folder deleted since it
  // was opened, finish the folder. Any other read failure raises IOException.
  // The entry's storage is reused (so a caller that keeps one entry makes
  // no allocation per name once it has grown); after false it holds nothing
  // of use.
  virtual bool ReadNext(FolderEntry& entry) = 0;

  virtual FolderIdentity Identity() const = 0;

  // For read-ahead: calls visit(context, name, key) for each of the next
  // entries of the batch already read (after the entry ReadNext gave last)
  // that the listing itself shows as regular files with names not hidden,
  // at most `limit` of them. Reads nothing from the file system: links, and
  // entries whose kind would need a status query, are passed over. `key`
  // grows from entry to entry of this folder. By default none is visited.
  using ListedFileVisitor = void (*)(void* context, NativeStringView name, uint64_t key);
  virtual void VisitListedFilesAhead(int32_t /*limit*/, ListedFileVisitor /*visit*/, void* /*context*/) const {}

  // The OS handle (a descriptor on POSIX, a HANDLE on Windows), for opening
  // files relative to the folder inside the platform layer only.
  virtual intptr_t NativeHandle() const noexcept = 0;
};

// How many folders a walk may hold open at once (pending ones included):
// POSIX: what the soft limit of open files (first raised as far as the hard
// limit allows) leaves after the descriptors in use and a small reserve,
// and at least 1. Worked out once, on first use.
int32_t OpenFolderBudget();

}  // namespace tarvel::platform

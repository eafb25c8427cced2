#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "platform/Folder.h"
#include "platform/NativeString.h"
#include "walk/FolderIdentitySet.h"

namespace tarvel::walk {

// The breadth-first walk of the folder scan: the files of the root in the
// file system's order, then those of each sub-folder in the order the
// sub-folders were met. Hidden and system entries are passed over, folders
// are never yielded, entries that are neither file nor folder give nothing.
// A folder already entered in this walk (a link cycle) is passed over, and
// so is a folder on a kernel file system (see Folder.h).
//
// Sub-folders are opened when met and wait open in the queue; beyond
// `open_folder_budget` open folders they wait as paths and are opened when
// their turn comes, which keeps the order. Destroying the walk closes every
// folder it holds.
//
// What the walk keeps grows with the queue, but for one small identity per
// folder entered (FolderIdentitySet) and one link of a path per folder
// waiting or above one (FolderPath): no folder's whole path is built unless
// it yields a file, fails, or waits as a path, so a chain N deep costs time
// and memory linear in N.
class FolderWalk {
 public:
  // Opens the root at once. Raises DirectoryNotFoundException "Could not
  // find a part of the path '{0}'." with the absolute root when it is gone,
  // IOException for other failures; refused access, and a root on a kernel
  // file system, give an empty walk.
  FolderWalk(platform::NativeStringView path_as_typed, bool recursive,
             int32_t open_folder_budget = platform::OpenFolderBudget());
  // Walks a root that is open already, at `root_path` (a start, holding the
  // absolute path): the same walk over a listing the caller provides.
  FolderWalk(std::unique_ptr<platform::Folder> root, platform::SharedFolderPath root_path,
             platform::NativeStringView path_as_typed, bool recursive,
             int32_t open_folder_budget = platform::OpenFolderBudget());

  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The next file's path: `Path` as typed, the folder relative to the root
  // and the name, joined. False when the walk has ended. Raises IOException
  // (with the folder's absolute path) when a folder cannot be read or a
  // sub-folder cannot be opened for a reason other than the expected ones.
  bool Next(platform::NativeString& path);

  // The open folder that listed the file Next gave last, and the file's
  // name in it; valid until the next call of Next.
  const platform::Folder& CurrentFolder() const noexcept { return *current_; }
  // See CurrentFolder.
  const platform::NativeString& CurrentName() const noexcept { return entry_.name; }

  // The folder entered `index` (from 0) folders after the current one, as
  // the queue stands now, or null when the queue is shorter or that folder
  // waits unopened. For read-ahead; valid until the next call of Next.
  platform::Folder* QueuedFolder(int32_t index) const noexcept;

 private:
  struct PendingFolder {
    // Its path below the walk's root (the root's own is the start).
    platform::SharedFolderPath path;
    std::unique_ptr<platform::Folder> folder;  // null: open by path at its turn
  };

  void EnqueueSubfolder(const platform::NativeString& name);
  // Makes the front of the queue the current folder; false when the queue
  // is empty. A folder that cannot be opened or was entered already is
  // passed over.
  bool EnterNextFolder();
  bool Enter(PendingFolder& pending);

  platform::NativeString path_as_typed_;
  bool recursive_;
  int32_t open_folder_budget_;
  int32_t open_folder_count_ = 0;

  std::unique_ptr<platform::Folder> current_;
  platform::SharedFolderPath current_path_;
  // The path as typed joined with the names below the root: what each
  // yielded file's name is joined to. Built at the folder's first file.
  platform::NativeString current_yield_prefix_;
  bool yield_prefix_built_ = false;
  // The entry read last, kept so that each name reuses its storage; the
  // name of the file Next gave last.
  platform::FolderEntry entry_;
  std::deque<PendingFolder> queue_;
  detail::FolderIdentitySet entered_;
};

}  // namespace tarvel::walk

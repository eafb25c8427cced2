/*
 * Walks a folder tree breadth first, giving one file per call of Next. A constructor enters the
 * root; Next then reads the current folder, queues its sub-folders and, when the listing ends,
 * moves on to the front of the queue. Each folder goes through Enter, which records its identity
 * and so breaks cycles. The open-folder count covers the current folder and the open ones in the
 * queue, and is raised before Enter, which lowers it again for a duplicate.
 */
#include "walk/FolderWalk.h"

#include <utility>

#include "base/Exceptions.h"
#include "platform/Path.h"
#include "platform/PathMessages.h"

namespace tarvel::walk {

using platform::FolderOpenStatus;
using platform::NativeString;

FolderWalk::FolderWalk(platform::NativeStringView path_as_typed, bool recursive, int32_t open_folder_budget)
    : path_as_typed_(path_as_typed), recursive_(recursive), open_folder_budget_(open_folder_budget) {
  PendingFolder root{std::make_shared<const platform::FolderPath>(
                         platform::TrimTrailingSeparators(platform::GetFullPath(path_as_typed))),
                     nullptr};
  switch (platform::Folder::Open(root.path, root.folder)) {
    case FolderOpenStatus::kOpened:
      ++open_folder_count_;
      Enter(root);
      break;
    // No current folder is set and the queue is empty, so the first Next returns false.
    case FolderOpenStatus::kAccessDenied:
    case FolderOpenStatus::kKernelFileSystem:
      break;
    case FolderOpenStatus::kNotFound:
    case FolderOpenStatus::kNotAFolder:
      // The root went (or became a file) after the existence test.
      throw DirectoryNotFoundException(platform::PathPartNotFoundMessage(root.path->Absolute()));
  }
}

FolderWalk::FolderWalk(std::unique_ptr<platform::Folder> root, platform::SharedFolderPath root_path,
                       platform::NativeStringView path_as_typed, bool recursive, int32_t open_folder_budget)
    : path_as_typed_(path_as_typed), recursive_(recursive), open_folder_budget_(open_folder_budget) {
  // Enter reads the folder's identity, so the root must not be null.
  PendingFolder pending{std::move(root_path), std::move(root)};
  ++open_folder_count_;
  Enter(pending);
}

bool FolderWalk::Next(NativeString& path) {
  while (current_ || EnterNextFolder()) {
    if (!current_->ReadNext(entry_)) {
      // Closed before the next folder is entered, which frees its place in the budget.
      current_.reset();
      --open_folder_count_;
      continue;
    }
    // A hidden or system folder is not queued, so nothing below it is visited either.
    if (entry_.hidden || entry_.system) continue;
    switch (entry_.kind) {
      case platform::EntryKind::kFolder:
        if (recursive_) EnqueueSubfolder(entry_.name);
        break;
      case platform::EntryKind::kFile:
        if (!yield_prefix_built_) {
          current_yield_prefix_ = path_as_typed_;
          current_path_->AppendBelowStart(current_yield_prefix_);
          yield_prefix_built_ = true;
        }
        path = current_yield_prefix_;  // keeps the caller's buffer
        platform::AppendPath(path, entry_.name);
        return true;
      case platform::EntryKind::kOther:
        break;
    }
  }
  return false;
}

platform::Folder* FolderWalk::QueuedFolder(int32_t index) const noexcept {
  if (index < 0 || static_cast<size_t>(index) >= queue_.size()) return nullptr;
  return queue_[static_cast<size_t>(index)].folder.get();
}

void FolderWalk::EnqueueSubfolder(const NativeString& name) {
  PendingFolder pending{std::make_shared<const platform::FolderPath>(current_path_, name), nullptr};
  // With a budget of 3 and only the root open, two sub-folders are opened here and a third waits
  // as a path.
  if (open_folder_count_ < open_folder_budget_) {
    if (current_->OpenSubfolder(name, pending.path, pending.folder) != FolderOpenStatus::kOpened) return;
    // Entered already (a link back up the tree): no need to hold it open.
    if (entered_.Contains(pending.folder->Identity())) return;
    ++open_folder_count_;
  }
  queue_.push_back(std::move(pending));
}

bool FolderWalk::EnterNextFolder() {
  while (!queue_.empty()) {
    PendingFolder pending = std::move(queue_.front());
    queue_.pop_front();
    if (!pending.folder) {
      // Needs no budget check: the previous folder is closed by now, so with a budget of 1 the
      // count goes from 0 to 1.
      if (platform::Folder::Open(pending.path, pending.folder) != FolderOpenStatus::kOpened) continue;
      ++open_folder_count_;
    }
    if (Enter(pending)) return true;
  }
  return false;
}

bool FolderWalk::Enter(PendingFolder& pending) {
  // Two links to one folder can both be queued before either is entered; the second is dropped
  // here.
  if (!entered_.Insert(pending.folder->Identity())) {
    pending.folder.reset();
    --open_folder_count_;
    return false;
  }
  current_ = std::move(pending.folder);
  current_path_ = std::move(pending.path);
  // The prefix still belongs to the previous folder and must be rebuilt before a file is given.
  yield_prefix_built_ = false;
  return true;
}

}  // namespace tarvel::walk

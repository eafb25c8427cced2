#pragma once

// Read-ahead in the scan's one thread: just before a file is inspected, the
// kernel is asked for the bytes of the next few files its folder has
// already listed (near the folder's end, of the first files the folders
// entered next list), so that their device reads overlap this inspection. A
// hint reads nothing into any answer, its failures are ignored, and it
// holds no descriptor past its own call. Hints go on only after a file's
// first read found its bytes not in memory, and off again once the hinted
// files are all found in memory, so a warm tree costs nothing. POSIX
// (Linux) only; elsewhere nothing is hinted.

#include <cstdint>

#include "platform/Folder.h"

namespace tarvel::platform {

// The folders a walk enters after its current one, in their order.
class UpcomingFolders {
 public:
  // The folder entered `index` (from 0) folders after the current one, or
  // null when there is none that near or it waits unopened.
  virtual Folder* At(int32_t index) const noexcept = 0;

 protected:
  ~UpcomingFolders() = default;
};

class ReadAhead {
 public:
  // How many listed files ahead of the one about to be inspected are
  // hinted, at most.
  static constexpr int32_t kFilesAhead = 16;
  // One hinted file in this many is first tested for being in memory.
  static constexpr int32_t kProbeEvery = 4;
  // Hints go off once the tested files over this many hinted files in a
  // row were all in memory.
  static constexpr int32_t kCachedRunToStop = 32;

  // Off, counting only the misses of reads made from now on.
  ReadAhead() noexcept;

  // How many of the folders entered next are looked at, at most, when the
  // current one lists fewer than kFilesAhead files ahead.
  static constexpr int32_t kFoldersAhead = 4;

  // Called when the walk yields a file of `folder`, before its inspection.
  // Hints the regular files the folder's current batch lists after it that
  // were not hinted yet; never reads another batch of it. When that batch
  // lists fewer than kFilesAhead files ahead and seems to be the folder's
  // last (Folder::BatchSeemsLast), the rest are taken from the first
  // batches of the folders entered next (up to kFoldersAhead, each passed
  // only when its batch too seems its last), read early for it
  // (Folder::ReadFirstBatchEarly), in the order the walk will give them.
  void BeforeInspection(const Folder& folder, const UpcomingFolders& upcoming) noexcept;
  // The same with no folder after this one.
  void BeforeInspection(const Folder& folder) noexcept;

  // Whether hints are on now.
  bool IsActive() const noexcept { return active_; }

 private:
  // What was hinted in one folder. The folder is only compared, never
  // used, once it is no longer current or upcoming.
  struct FolderHints {
    const Folder* folder = nullptr;
    FolderIdentity identity;
    bool any_key = false;
    uint64_t last_key = 0;  // the last entry hinted (or passed over)
    uint64_t last_use = 0;
  };

  // Whether hints stay on (false: off, and nothing more is hinted).
  bool TurnOnIfMissed() noexcept;
  // Hints up to `limit` files listed ahead in `folder`; returns how many
  // files it lists ahead (hinted now or before), at most `limit`.
  int32_t HintAhead(const Folder& folder, int32_t limit) noexcept;
  FolderHints& HintsOf(const Folder& folder) noexcept;
  static void Visit(void* context, NativeStringView name, uint64_t key);

  bool active_ = false;
  uint32_t misses_seen_ = 0;  // the count of reads found not in memory, when last looked at
  int32_t cached_run_ = 0;
  int32_t hints_since_probe_ = 0;
  // The current folder and those after it that were hinted in; the one used
  // longest ago gives way to a new one.
  FolderHints hints_[kFoldersAhead + 1];
  uint64_t uses_ = 0;
  FolderHints* visiting_ = nullptr;  // during a visit
};

}  // namespace tarvel::platform

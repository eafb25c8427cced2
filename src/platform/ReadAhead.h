#pragma once

// Read-ahead in the scan's one thread: just before a file is inspected, the
// kernel is asked for the bytes of the next few files its folder has
// already listed, so that their device reads overlap this inspection. A
// hint reads nothing into any answer, its failures are ignored, and it
// holds no descriptor past its own call. Hints go on only after a file's
// first read found its bytes not in memory, and off again once the hinted
// files are all found in memory, so a warm tree costs nothing. POSIX
// (Linux) only; elsewhere nothing is hinted.

#include <cstdint>

#include "platform/Folder.h"

namespace tarvel::platform {

class ReadAhead {
 public:
  // How many listed files ahead of the one about to be inspected are
  // hinted, at most.
  static constexpr int32_t kFilesAhead = 8;
  // One hinted file in this many is first tested for being in memory.
  static constexpr int32_t kProbeEvery = 4;
  // Hints go off once the tested files over this many hinted files in a
  // row were all in memory.
  static constexpr int32_t kCachedRunToStop = 32;

  // Off, counting only the misses of reads made from now on.
  ReadAhead() noexcept;

  // Called when the walk yields a file of `folder`, before its inspection.
  // Hints the regular files the folder's current batch lists after it that
  // were not hinted yet; never reads another batch.
  void BeforeInspection(const Folder& folder) noexcept;

  // Whether hints are on now.
  bool IsActive() const noexcept { return active_; }

 private:
  static void Visit(void* context, NativeStringView name, uint64_t key);

  bool active_ = false;
  uint32_t misses_seen_ = 0;  // the count of reads found not in memory, when last looked at
  int32_t cached_run_ = 0;
  int32_t hints_since_probe_ = 0;
  const Folder* folder_ = nullptr;
  FolderIdentity identity_;
  bool any_key_ = false;
  uint64_t last_key_ = 0;  // the last entry of folder_ hinted (or passed over)
};

}  // namespace tarvel::platform

#pragma once

// Read-only mapping of a whole open file, and views of byte ranges of it.
//
// POSIX: a page of a view can lose its backing while the view lives (the
// file was cut short, or an I/O error on a network or FUSE file system);
// reading it raises SIGBUS. The platform layer then handles SIGBUS for the
// whole process, by these rules:
// - The handler is installed once, when the first view is made (never by a
//   getter, never before a file is mapped), with SA_SIGINFO | SA_RESTART,
//   and stays for the life of the process.
// - It takes over only a fault that the kernel raised (si_code > 0) at an
//   address inside one of the live views, which it tells from a fixed
//   table of 64 slots read lock-free (so at most 64 views live at once).
//   There it maps a zero-filled anonymous page over the faulting page
//   (MAP_FIXED), marks the view (LostPageMark) and counts the fault for
//   the thread that read it (MappedViewsSpoiledOnThisThread); the read
//   then goes on and sees zeros.
// - Any other SIGBUS is passed on to the action that was installed before
//   (a sanitizer's, say); when there was none, or it ignored SIGBUS, the
//   process ends as by the default action.
// - It calls only mmap, sigaction and raise, and touches only lock-free
//   atomics and the thread's own counter: it is async-signal-safe.
// The page that holds a new end of the file reads as zeros past it without
// a fault, so no mark tells it: a view also counts, when released, if its
// file was cut below the view's end or written since its File took the
// file's status (its modification time, whose granularity is the file
// system's, moved). The readers fail with "Unexpected stream end." at
// their checkpoints once their block is marked (AbstractMemoryBlock,
// MetadataReader); the inspection also asks the stream once the readers
// are released. Windows refuses to cut short a mapped file: there nothing
// is ever marked or counted, and no handler is installed.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/File.h"

namespace tarvel::platform {

// A view; unmapped when destroyed. Valid after its mapping is gone.
class MappedView {
 public:
  virtual ~MappedView() = default;
  // Address of the first requested byte (the view itself may begin earlier,
  // at the platform's allocation boundary).
  virtual const uint8_t* Data() const noexcept = 0;
};

// A read-only mapping of a whole open file, from which views are made;
// unmapped when destroyed.
class FileMapping {
 public:
  virtual ~FileMapping() = default;

  // A read-only mapping of the whole file at the length its File took (the
  // File's one status query: no other is made); not inherited by child
  // processes; the file handle stays with `file`, which must stay open
  // while views are made. On POSIX a view counts as spoiled when the file
  // was written since that status query, so a File that saw the file
  // before a change maps it spoiled; a File opened afresh does not.
  // nullptr when the platform yields no mapping (an empty file, a file that
  // cannot be mapped). Access refused: IOException with the platform's text; a folder:
  // UnauthorizedAccessException, as File::Length.
  static std::unique_ptr<FileMapping> Create(const File& file);

  // A view of `size` bytes from `offset`; nullptr for a negative offset, a
  // size of 0 or less, and when the platform yields none (POSIX also when 64
  // views already live, so that every live view can be told by the fault
  // handler).
  virtual std::unique_ptr<MappedView> CreateView(int64_t offset, int32_t size) const = 0;
};

// Whether the fault handler put zeros in place of a page of one live view
// since the view was made. A mark of no view (bytes that no live view
// holds, and every mark on Windows) is never set. Valid while the view
// lives: after it is released the slot may tell another view.
class LostPageMark {
 public:
  LostPageMark() = default;
  // The mark of the live view that holds [data, data + size); no view's
  // when none holds it all. Reads the table of views: ask once per block.
  static LostPageMark Of(const void* data, size_t size) noexcept;

  // Whether the mark is a view's: false for a default-made mark and when no
  // live view held the range.
  bool WatchesView() const noexcept { return mark_ != nullptr; }
  // Whether a page of the view read as zeros. The reads of the view that
  // the caller made before asking are made before the mark is read.
  bool IsSet() const noexcept {
    if (mark_ == nullptr) return false;
    // The handler runs on the thread whose load faulted: keeping that load
    // before this one is all the ordering needed.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return mark_->load(std::memory_order_relaxed) != 0;
  }

 private:
  explicit LostPageMark(const std::atomic<uint32_t>* mark) noexcept : mark_(mark) {}
  const std::atomic<uint32_t>* mark_ = nullptr;
};

// How many times, since the thread began, the calling thread read a page of
// a live view that had lost its backing, or released a view whose file was
// cut short or written meanwhile: read before using a view and after
// releasing it. Never decreases. Always 0 on Windows.
uint64_t MappedViewsSpoiledOnThisThread() noexcept;

}  // namespace tarvel::platform

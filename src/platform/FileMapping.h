#pragma once

// Read-only mapping of a whole open file, and views of byte ranges of it.
//
// POSIX: a page of a view can lose its backing while the view lives (the
// file was cut short, or an I/O error on a network or FUSE file system);
// reading it raises SIGBUS. The platform layer catches that fault for the
// pages of its live views, maps a zero-filled page in place and counts it
// for the thread that read it, so the read goes on with zeros. The page
// that holds a new end of the file reads as zeros past it without a fault:
// a view also counts, when released, if its file was cut below the view's
// end or written since its File took the file's status (its modification
// time, whose granularity is the file system's, moved). A caller tells
// whether the bytes it read can be trusted by comparing
// MappedViewsSpoiledOnThisThread before its reads and after its views are
// released (FileStream::SourceChanged does so for the inspection). Any
// other SIGBUS keeps the action it had. Windows refuses to cut short a
// mapped file: there nothing is ever counted.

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

// How many times, since the thread began, the calling thread read a page of
// a live view that had lost its backing, or released a view whose file was
// cut short or written meanwhile: read before using a view and after
// releasing it. Never decreases. Always 0 on Windows.
uint64_t MappedViewsSpoiledOnThisThread() noexcept;

}  // namespace tarvel::platform

#pragma once

// Read-only mapping of a whole open file, and views of byte ranges of it.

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

  // A read-only mapping of the whole file at its current length; not
  // inherited by child processes; the file handle stays with `file`, which
  // must stay open while views are made.
  // nullptr when the platform yields no mapping (an empty file, a file that
  // cannot be mapped). Access refused: IOException with the platform's text.
  static std::unique_ptr<FileMapping> Create(const File& file);

  // A view of `size` bytes from `offset`; nullptr when the platform yields none.
  virtual std::unique_ptr<MappedView> CreateView(int64_t offset, int32_t size) const = 0;
};

}  // namespace tarvel::platform

#pragma once

// A file opened for reading while others may read it too but not write or
// delete it (POSIX has no sharing modes: a plain read-only open).

#include <cstdint>
#include <span>

#include "platform/NativeString.h"

namespace tarvel::platform {

enum class SeekOrigin { kBegin, kCurrent, kEnd };

class File {
 public:
  // Opens an existing file; never creates one and never blocks (a FIFO opens
  // without waiting for a writer). Failures, with the absolute path for {0}:
  //   FileNotFoundException "Could not find file '{0}'."
  //   DirectoryNotFoundException "Could not find a part of the path '{0}'."
  //   UnauthorizedAccessException "Access to the path '{0}' is denied."
  //   IOException "The process cannot access the file '{0}' because it is
  //     being used by another process." (sharing violation)
  //   IOException with the platform's text, " : '", the path and "'".
  static File OpenForSharedRead(NativeStringView path);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const noexcept { return handle_ != kInvalidHandle; }

  // Reads up to destination.size() bytes at the current position; returns
  // the count read, 0 at the end. Raises IOException on a read error.
  int32_t Read(std::span<uint8_t> destination);

  // Moves the position; returns the new position. Raises IOException.
  int64_t Seek(int64_t offset, SeekOrigin origin);

  int64_t Position() const;

  // The length when the file was opened. Others may not write the file while
  // it is open (on POSIX nothing stops them; a file cut short meanwhile shows
  // as a short read).
  int64_t Length() const noexcept { return length_; }

  // Whether the file is one the platform can map (a regular file).
  bool IsRegularFile() const noexcept { return IsOpen() && regular_; }

  // The OS handle (a descriptor on POSIX, a HANDLE on Windows), for the
  // mapping code of the platform layer only.
  intptr_t NativeHandle() const noexcept { return handle_; }

  // The path given at open made absolute, for failure messages. On POSIX it
  // is worked out only when a message needs it: the open itself takes the
  // path as given, and the current folder never changes during a run.
  NativeString FullPath() const;

  // Closing twice is harmless.
  void Close() noexcept;

 private:
  static constexpr intptr_t kInvalidHandle = -1;
  File(intptr_t handle, NativeString path, int64_t length, bool regular)
      : handle_(handle), path_(std::move(path)), length_(length), regular_(regular) {}

  intptr_t handle_ = kInvalidHandle;
  NativeString path_;  // POSIX: as given; Windows: absolute, as the open needs it
  int64_t length_ = 0;
  bool regular_ = false;
  int64_t position_ = 0;  // kept by the implementations that track it themselves
};

}  // namespace tarvel::platform

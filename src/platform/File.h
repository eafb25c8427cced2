#pragma once

// A file opened for reading while others may read it too but not write or
// delete it (POSIX has no sharing modes: a plain read-only open).

#include <cstdint>
#include <optional>
#include <span>

#include "platform/Folder.h"
#include "platform/NativeString.h"

namespace tarvel::platform {

enum class SeekOrigin { kBegin, kCurrent, kEnd };

class File {
 public:
  // Opens an existing file; never creates one and never blocks (a FIFO opens
  // without waiting for a writer). A folder is refused as access denied: on
  // Windows here, on POSIX (where it opens) at its first read or status.
  // Failures, with the absolute path for {0}:
  //   FileNotFoundException "Could not find file '{0}'."
  //   DirectoryNotFoundException "Could not find a part of the path '{0}'."
  //   UnauthorizedAccessException "Access to the path '{0}' is denied."
  //   IOException "The process cannot access the file '{0}' because it is
  //     being used by another process." (sharing violation)
  //   IOException with the platform's text, " : '", the path and "'".
  static File OpenForSharedRead(NativeStringView path);

  // Opens the entry `name` of an open folder the same way: on POSIX
  // relative to the folder (so a file of a renamed folder is found, and a
  // path of any length works); on Windows by `path`. `path`, the file's path
  // as the walk yields it, names the file in failure messages, made
  // absolute. The same failures as above. The entry is one the folder
  // listed as a file (EntryKind::kFile): on POSIX a read from the start
  // that comes up short is taken as the file's end, so its length and kind
  // are known without a status query.
  static File OpenForSharedRead(const Folder& folder, NativeStringView name, NativeStringView path);

  File() = default;
  // A moved-from file is closed; its owner closes nothing.
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const noexcept { return handle_ != kInvalidHandle; }

  // Reads up to destination.size() bytes at the current position; returns
  // the count read, 0 at the end. Raises IOException on a read error, and
  // UnauthorizedAccessException for a folder.
  int32_t Read(std::span<uint8_t> destination);

  // Reads up to destination.size() bytes from `offset` of a file that can
  // seek, in one system call; returns the count read, 0 at the end. The
  // position afterwards is the platform's (POSIX keeps it, Windows moves it
  // past the bytes read): Seek before the next Read. Raises IOException, and
  // UnauthorizedAccessException for a folder.
  int32_t ReadAt(int64_t offset, std::span<uint8_t> destination);

  // Moves the position; returns the new position. Raises IOException.
  int64_t Seek(int64_t offset, SeekOrigin origin);

  int64_t Position() const;

  // The length, taken once when first asked for (one system call then; a
  // file whose first bytes already tell it is no image never needs it).
  // Others may not write the file while it is open (on POSIX nothing stops
  // them; a file cut short meanwhile shows as a short read). Raises
  // IOException, or UnauthorizedAccessException for a folder.
  int64_t Length() const {
    LoadStatus();
    return length_;
  }

  // Whether the file is one the platform can map (a regular file); taken
  // with the length.
  bool IsRegularFile() const {
    if (!IsOpen()) return false;
    LoadStatus();
    return regular_;
  }

  // The last-write time the status query saw, in nanoseconds since 1970 on
  // POSIX (0 on Windows), for the mapping code of the platform layer, which
  // tells by it whether the file was written while mapped. nullopt when the
  // length and kind came from a short first read instead of a query.
  std::optional<int64_t> ModifiedTime() const {
    LoadStatus();
    return modified_known_ ? std::optional<int64_t>(modified_) : std::nullopt;
  }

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
  File(intptr_t handle, NativeString path) : handle_(handle), path_(std::move(path)) {}
  // Takes the length and kind when not known yet.
  void LoadStatus() const;
  [[noreturn]] void ThrowReadFailure(int error) const;

  intptr_t handle_ = kInvalidHandle;
  NativeString path_;  // POSIX: as given; Windows: absolute, as the open needs it
  mutable int64_t length_ = 0;
  mutable bool regular_ = false;
  mutable bool status_known_ = false;
  mutable bool modified_known_ = false;
  mutable int64_t modified_ = 0;
  bool listed_as_file_ = false;  // POSIX: a short read from the start shows the end
  int64_t position_ = 0;         // tracked here: asking Windows fails for a pipe
};

}  // namespace tarvel::platform

#pragma once

// A file opened for reading while others may read it too but not write or
// delete it (POSIX has no sharing modes: a plain read-only open).

#include <cstdint>
#include <optional>
#include <span>

#include "platform/Folder.h"
#include "platform/NativeString.h"

namespace tarvel::platform {

// Where File::Seek counts from.
enum class SeekOrigin {
  kBegin,    // the start of the file
  kCurrent,  // the current position
  kEnd,      // the end of the file
};

// A file open for shared reading (see the top of this header); closed when
// destroyed. Made by OpenForSharedRead; a default-made File is not open.
class File {
 public:
  // Opens an existing file; never creates one and never blocks (a FIFO opens
  // without waiting for a writer; its reads then wait for bytes, as Read
  // says). A folder is refused as access denied: on
  // Windows here, on POSIX (where it opens) at its first read or status.
  // Failures, with the absolute path for {0}:
  //   FileNotFoundException "Could not find file '{0}'."
  //   DirectoryNotFoundException "Could not find a part of the path '{0}'."
  //   UnauthorizedAccessException "Access to the path '{0}' is denied."
  //   IOException "The process cannot access the file '{0}' because it is
  //     being used by another process." (sharing violation)
  //   IOException with the platform's text, " : '", the path and "'".
  static File OpenForSharedRead(NativeStringView path);

  // Opens the file at `path`, the entry `name` of an open folder, the same
  // way: on POSIX relative to the folder (so a file of a renamed folder is
  // found, and a path of any length works); on Windows by `path`. `path`,
  // the file's path as the walk yields it, names the file in failure
  // messages, made absolute. The same failures as above. The path comes
  // first, as in the overload above, so that the two texts are not side by
  // side.
  static File OpenForSharedRead(NativeStringView path, const Folder& folder, NativeStringView name);

  File() = default;
  // A moved-from file is closed; its owner closes nothing.
  File(File&& other) noexcept;
  // Closes this file, then takes over `other`'s.
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // False for a default-made or moved-from File.
  bool IsOpen() const noexcept { return handle_ != kInvalidHandle; }

  // Reads up to destination.size() bytes at the current position; returns
  // the count read, 0 at the end. Only 0 tells the end: a read may return
  // fewer bytes than asked anywhere in a file (a FUSE or network file
  // system, a read cut short by a signal), so a short read says nothing
  // about the length. A FIFO or device waits for bytes: 0 once its last
  // writer has gone (or when it has none). One opened from a folder's
  // listing (its name replaced since the listing) does not wait: 0 when it
  // has no bytes yet, as the walk passes such entries over. Raises
  // IOException on a read error, and UnauthorizedAccessException for a
  // folder.
  int32_t Read(std::span<uint8_t> destination);

  // Reads up to destination.size() bytes from `offset` of a file that can
  // seek, in one system call; returns the count read, 0 at the end. The
  // position afterwards is the platform's (POSIX keeps it, Windows moves it
  // past the bytes read): Seek before the next Read. Raises IOException, and
  // UnauthorizedAccessException for a folder.
  int32_t ReadAt(int64_t offset, std::span<uint8_t> destination);

  // Moves the position; returns the new position. Raises IOException.
  int64_t Seek(int64_t offset, SeekOrigin origin);

  // The current position, where the next Read begins.
  int64_t Position() const;

  // The length, taken once when first asked for (one system call then; a
  // file whose first bytes already tell it is no image never needs it).
  // Others may not write the file while it is open (on POSIX nothing stops
  // them; a file cut short meanwhile reads 0 bytes before this length, and
  // ChangedSinceRead tells a change afterwards). Raises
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
  // tells by it whether the file was written while mapped.
  int64_t ModifiedTime() const {
    LoadStatus();
    return modified_;
  }

  // Whether the bytes read from the file so far may not be the file's: it
  // is now shorter than the furthest byte read, or it was written (its
  // modification time, whose granularity is the file system's, moved) since
  // its status was taken. On POSIX the status is taken before the first
  // read, so the file is compared with itself as it was before any of its
  // bytes were read (taken later, it could describe a file rewritten just
  // after that read). One status query; a failing query counts as a
  // change. No query is made when one read from the start held the whole
  // file as the status gave it (it stopped at that length, short of the
  // count asked) and nothing else was read: those bytes are one account of
  // the file, whatever changed before or after that read. Asked once its
  // bytes have been read: what was concluded from them is then dropped.
  // Always false on Windows, where others cannot write or cut short a file
  // open here (the open shares reading only).
  bool ChangedSinceRead() const;

  // Whether the file's first read found all its bytes in memory, so that
  // further small reads of it are likely cheap too. Known only for a file
  // opened from a folder's listing on Linux, where that read asks the
  // kernel without waiting; false elsewhere, and on a file system that
  // cannot say (FUSE, for one), where each read may be a round trip.
  bool FirstReadFoundInMemory() const noexcept { return first_read_in_memory_; }

  // For the mapping code of the platform layer: bytes of the file are about
  // to be read through a mapping, which ChangedSinceRead counts as a read.
  void NoteMappedRead() const noexcept {
    if (status_known_) read_since_status_ = true;
    whole_in_first_read_ = false;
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
  // POSIX: the status is taken before any byte is read (see ChangedSinceRead).
  void TakeStatusBeforeFirstRead() const;
  [[noreturn]] void ThrowReadFailure(int error) const;
  // `count` within the limit a test set (SetReadSizeLimit), if any.
  static size_t LimitedReadCount(size_t count) noexcept;
  // Notes that bytes up to `end` (a file offset) were read.
  void NoteReadEnd(int64_t end) noexcept {
    if (end > read_end_) read_end_ = end;
    if (status_known_) read_since_status_ = true;
  }

  intptr_t handle_ = kInvalidHandle;
  NativeString path_;  // POSIX: as given; Windows: absolute, as the open needs it
  mutable int64_t length_ = 0;
  mutable bool regular_ = false;
  mutable bool status_known_ = false;
  mutable int64_t modified_ = 0;
  int64_t position_ = 0;  // tracked here: asking Windows fails for a pipe
  int64_t read_end_ = 0;  // file offset past the furthest byte read
  bool listed_ = false;   // opened as an entry of a folder's listing
  // A read or a mapping began after the status query.
  mutable bool read_since_status_ = false;
  // POSIX: the one read so far began at the start and stopped at the
  // status's length, short of the count asked: it held the whole file.
  mutable bool whole_in_first_read_ = false;
  bool first_read_in_memory_ = false;
};

}  // namespace tarvel::platform

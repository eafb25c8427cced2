#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "base/Exceptions.h"
#include "platform/Path.h"
#include "platform/PathMessages.h"
#include "platform/posix/PosixError.h"
#include "platform/posix/ReadAheadSignal.h"

namespace tarvel::platform {
namespace {

std::string QuotedPathMessage(int error, const NativeString& full_path) {
  return posix::PathErrorMessage(error, full_path);
}

bool ParentFolderExists(const NativeString& full_path) {
  const size_t slash = full_path.find_last_of('/');
  const NativeString parent = slash == 0 || slash == NativeString::npos ? "/" : full_path.substr(0, slash);
  struct stat status {};
  return posix::RetryOnInterrupt([&] { return ::stat(parent.c_str(), &status); }) == 0 && S_ISDIR(status.st_mode);
}

// Whether an open folder still has a name (it was not deleted meanwhile).
bool FolderStillThere(int folder_fd) {
  struct stat status {};
  return posix::RetryOnInterrupt([&] { return ::fstat(folder_fd, &status); }) == 0 && status.st_nlink > 0;
}

// `parent_exists` tells a missing file from a missing folder on its way.
[[noreturn]] void ThrowOpenFailure(int error, const NativeString& full_path, bool parent_exists = true) {
  switch (error) {
    case ENOENT:
      if (!parent_exists) throw DirectoryNotFoundException(PathPartNotFoundMessage(full_path));
      throw FileNotFoundException(FileNotFoundMessage(full_path));
    case ENOTDIR:
      throw DirectoryNotFoundException(PathPartNotFoundMessage(full_path));
    case EACCES:
    case EPERM:
    case EISDIR:
      throw UnauthorizedAccessException(AccessDeniedMessage(full_path));
    default:
      throw IOException(QuotedPathMessage(error, full_path));
  }
}

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

// O_NONBLOCK so that opening a FIFO does not wait for a writer. Reads of a
// regular file ignore it; a FIFO or device that has no bytes yet says
// EAGAIN, and Read then clears it and waits, as a plain read of it does,
// or, for a file of a listing, ends it. Only such a file pays for the
// change of mode.
constexpr int kFileOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Makes reads of the descriptor wait for bytes; false when it cannot.
bool ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

File File::OpenForSharedRead(NativeStringView path) {
  NativeString native(path);
  const int fd = posix::RetryOnInterrupt([&] { return ::open(native.c_str(), kFileOpenFlags); });
  if (fd < 0) {
    const int error = errno;
    const NativeString full_path = GetFullPath(path);
    ThrowOpenFailure(error, full_path, error != ENOENT || ParentFolderExists(full_path));
  }
  // The length and kind wait for their first use, at the latest the first
  // read (see TakeStatusBeforeFirstRead).
  return File(fd, std::move(native));
}

File File::OpenForSharedRead(NativeStringView path, const Folder& folder, NativeStringView name) {
  const posix::TerminatedName native_name(name);
  const int folder_fd = static_cast<int>(folder.NativeHandle());
  const int fd = posix::RetryOnInterrupt([&] { return ::openat(folder_fd, native_name.Text(), kFileOpenFlags); });
  if (fd < 0) {
    const int error = errno;
    ThrowOpenFailure(error, GetFullPath(path), error != ENOENT || FolderStillThere(folder_fd));
  }
  File file(fd, NativeString(path));
  file.listed_ = true;
  return file;
}

void File::LoadStatus() const {
  if (status_known_) return;
  struct stat status {};
  if (posix::RetryOnInterrupt([&] { return ::fstat(Descriptor(handle_), &status); }) != 0) {
    const int error = errno;
    throw IOException(QuotedPathMessage(error, FullPath()));
  }
  // A folder opens on POSIX; the home platform refuses it as access denied.
  if (S_ISDIR(status.st_mode)) ThrowOpenFailure(EISDIR, FullPath());
  regular_ = S_ISREG(status.st_mode);
  length_ = regular_ ? static_cast<int64_t>(status.st_size) : 0;
  modified_ = Nanoseconds(status.st_mtim);
  status_known_ = true;
}

bool File::ChangedSinceRead() const {
  // The status comes before the first read, so nothing read means nothing
  // to differ. One read from the start that held the whole file as its
  // status gave it, and stopped at its end, with nothing else read, is one
  // account of the file, whatever changed before or after that read.
  if (!read_since_status_ || whole_in_first_read_) return false;
  struct stat status {};
  if (posix::RetryOnInterrupt([&] { return ::fstat(Descriptor(handle_), &status); }) != 0) return true;
  if (!S_ISREG(status.st_mode)) return false;
  if (static_cast<int64_t>(status.st_size) < read_end_) return true;
  return Nanoseconds(status.st_mtim) != modified_;
}

NativeString File::FullPath() const { return GetFullPath(path_); }

File::~File() { Close(); }

namespace {

size_t ReadCount(std::span<uint8_t> destination) {
  return destination.size() < size_t{INT32_MAX} ? destination.size() : size_t{INT32_MAX};
}

}  // namespace

void File::TakeStatusBeforeFirstRead() const {
  // ChangedSinceRead compares the file with this status. Taken after a
  // first read, it would already describe a file rewritten just after that
  // read, and the first bytes (from the file before) would pass the test
  // beside the rest (from the file after).
  if (!status_known_) LoadStatus();
}

void File::ThrowReadFailure(int error) const {
  if (error == EISDIR) ThrowOpenFailure(error, FullPath());
  throw IOException(QuotedPathMessage(error, FullPath()));
}

int32_t File::Read(std::span<uint8_t> destination) {
  TakeStatusBeforeFirstRead();
  const size_t count = LimitedReadCount(ReadCount(destination));
  const bool first_read = position_ == 0 && !read_since_status_;
  // The first read of a listed file also tells the read-ahead whether its
  // bytes were in memory.
  ssize_t got = posix::RetryOnInterrupt([&] {
    return listed_ && position_ == 0
               ? posix::ReadNotingMisses(Descriptor(handle_), destination.data(), count, first_read_in_memory_)
               : ::read(Descriptor(handle_), destination.data(), count);
  });
  if (got < 0 && errno == EAGAIN) {
    // A file of a listing that is no regular file now (its name was
    // replaced by a FIFO or a device since) is passed over as the walk
    // passes those over: no bytes yet ends it, with no wait for a writer
    // that may never write.
    if (listed_ && !IsRegularFile()) return 0;
    if (ClearNonBlocking(Descriptor(handle_))) {
      got = posix::RetryOnInterrupt([&] { return ::read(Descriptor(handle_), destination.data(), count); });
    }
  }
  if (got < 0) ThrowReadFailure(errno);
  // It stopped short at the length the status gave: it held the whole file.
  whole_in_first_read_ =
      first_read && regular_ && static_cast<int64_t>(got) == length_ && static_cast<size_t>(got) < count;
  position_ += got;
  NoteReadEnd(position_);
  return static_cast<int32_t>(got);
}

int32_t File::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  TakeStatusBeforeFirstRead();
  const size_t count = LimitedReadCount(ReadCount(destination));
  const ssize_t got = posix::RetryOnInterrupt(
      [&] { return ::pread(Descriptor(handle_), destination.data(), count, static_cast<off_t>(offset)); });
  if (got < 0) ThrowReadFailure(errno);
  whole_in_first_read_ = false;
  NoteReadEnd(offset + got);
  return static_cast<int32_t>(got);
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == SeekOrigin::kCurrent) whence = SEEK_CUR;
  if (origin == SeekOrigin::kEnd) whence = SEEK_END;
  const off_t position = ::lseek(Descriptor(handle_), static_cast<off_t>(offset), whence);
  if (position < 0) {
    const int error = errno;
    throw IOException(QuotedPathMessage(error, FullPath()));
  }
  position_ = static_cast<int64_t>(position);
  return position_;
}

int64_t File::Position() const { return position_; }

void File::Close() noexcept {
  const intptr_t handle = std::exchange(handle_, kInvalidHandle);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (handle != kInvalidHandle) ::close(Descriptor(handle));
}

}  // namespace tarvel::platform

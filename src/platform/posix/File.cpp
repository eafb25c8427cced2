#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Path.h"
#include "platform/posix/PosixError.h"

namespace tarvel::platform {
namespace {

std::string QuotedPathMessage(int error, const NativeString& full_path) {
  return posix::PathErrorMessage(error, full_path);
}

bool ParentFolderExists(const NativeString& full_path) {
  const size_t slash = full_path.find_last_of('/');
  const NativeString parent = slash == 0 || slash == NativeString::npos ? "/" : full_path.substr(0, slash);
  struct stat status {};
  return ::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

[[noreturn]] void ThrowOpenFailure(int error, const NativeString& full_path) {
  const std::string shown = ToShownPath(full_path);
  switch (error) {
    case ENOENT:
      if (!ParentFolderExists(full_path)) {
        throw DirectoryNotFoundException("Could not find a part of the path '" + shown + "'.");
      }
      throw FileNotFoundException("Could not find file '" + shown + "'.");
    case ENOTDIR:
      throw DirectoryNotFoundException("Could not find a part of the path '" + shown + "'.");
    case EACCES:
    case EPERM:
    case EISDIR:
      throw UnauthorizedAccessException("Access to the path '" + shown + "' is denied.");
    default:
      throw IOException(QuotedPathMessage(error, full_path));
  }
}

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

File File::OpenForSharedRead(NativeStringView path) {
  NativeString native(path);
  // O_NONBLOCK so that opening a FIFO does not wait for a writer. It stays
  // set: reads of a regular file ignore it.
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    ThrowOpenFailure(error, GetFullPath(path));
  }
  // The length and kind wait for their first use: most files of a folder
  // are passed over on their first two bytes.
  return File(fd, std::move(native));
}

void File::LoadStatus() const {
  if (status_known_) return;
  struct stat status {};
  if (::fstat(Descriptor(handle_), &status) != 0) {
    const int error = errno;
    throw IOException(QuotedPathMessage(error, FullPath()));
  }
  // A folder opens on POSIX; the home platform refuses it as access denied.
  if (S_ISDIR(status.st_mode)) ThrowOpenFailure(EISDIR, FullPath());
  regular_ = S_ISREG(status.st_mode);
  length_ = regular_ ? static_cast<int64_t>(status.st_size) : 0;
  status_known_ = true;
}

NativeString File::FullPath() const { return GetFullPath(path_); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)),
      path_(std::move(other.path_)),
      length_(other.length_),
      regular_(other.regular_),
      status_known_(other.status_known_),
      position_(other.position_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
    path_ = std::move(other.path_);
    length_ = other.length_;
    regular_ = other.regular_;
    status_known_ = other.status_known_;
    position_ = other.position_;
  }
  return *this;
}

File::~File() { Close(); }

int32_t File::Read(std::span<uint8_t> destination) {
  const size_t count = destination.size() < size_t{INT32_MAX} ? destination.size() : size_t{INT32_MAX};
  ssize_t got;
  do {
    got = ::read(Descriptor(handle_), destination.data(), count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int error = errno;
    if (error == EISDIR) ThrowOpenFailure(error, FullPath());
    throw IOException(QuotedPathMessage(error, FullPath()));
  }
  position_ += got;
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

#include "platform/File.h"

#include <algorithm>
#include <limits>

#include "platform/win32/Win32.h"

namespace tarvel::platform {

File File::OpenForSharedRead(NativeStringView path) {
  NativeString full_path;
  DWORD error = 0;
  if (!win32::TryGetFullPath(path, full_path, error)) win32::ThrowForError(error, path);
  // Others may read but neither write nor delete while the file is open; a
  // writer that holds it already makes this open fail with a sharing violation.
  HANDLE handle = CreateFileW(win32::ToApiPath(full_path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) win32::ThrowForError(GetLastError(), full_path);
  // The kind and length wait for their first use: most files of a folder
  // are passed over on their first two bytes.
  return File(win32::FromHandle(handle), std::move(full_path));
}

// By the joined path, not relative to the folder's handle: the sharing
// modes and their failures stay those of the open by path, and the
// "\\?\" form reaches any depth. A file whose folder was renamed since it
// was listed is then not found, as in a walk by paths.
File File::OpenForSharedRead(NativeStringView path, const Folder&, NativeStringView) { return OpenForSharedRead(path); }

NativeString File::FullPath() const { return path_; }

void File::LoadStatus() const {
  if (status_known_) return;
  const HANDLE handle = win32::ToHandle(handle_);
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK;
  LARGE_INTEGER size;
  size.QuadPart = 0;
  if (regular && !GetFileSizeEx(handle, &size)) win32::ThrowForError(GetLastError(), path_);
  regular_ = regular;
  length_ = size.QuadPart;
  // The Windows mapping needs no time: a mapped file cannot be written.
  modified_ = 0;
  status_known_ = true;
}

bool File::ChangedSinceRead() const { return false; }

File::~File() { Close(); }

void File::Close() noexcept {
  if (handle_ != kInvalidHandle) {
    CloseHandle(win32::ToHandle(handle_));
    handle_ = kInvalidHandle;
  }
}

int32_t File::Read(std::span<uint8_t> destination) {
  const DWORD count = static_cast<DWORD>(
      LimitedReadCount(std::min<size_t>(destination.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()))));
  DWORD read = 0;
  if (!ReadFile(win32::ToHandle(handle_), destination.data(), count, &read, nullptr)) {
    const DWORD error = GetLastError();
    // The end of a pipe's data, or the end of the file, reads as 0 bytes.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    win32::ThrowForError(error, path_);
  }
  position_ += read;
  NoteReadEnd(position_);
  return static_cast<int32_t>(read);
}

// ReadFile at an offset given in an OVERLAPPED: one call, no separate seek.
// On a handle opened for synchronous access it moves the file pointer past
// the bytes read, as the position then says.
int32_t File::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  const DWORD count = static_cast<DWORD>(
      LimitedReadCount(std::min<size_t>(destination.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()))));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD read = 0;
  if (!ReadFile(win32::ToHandle(handle_), destination.data(), count, &read, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) {
      position_ = offset;
      return 0;
    }
    win32::ThrowForError(error, path_);
  }
  position_ = offset + read;
  NoteReadEnd(position_);
  return static_cast<int32_t>(read);
}

int64_t File::Seek(int64_t offset, SeekOrigin origin) {
  DWORD method = FILE_BEGIN;
  if (origin == SeekOrigin::kCurrent) method = FILE_CURRENT;
  if (origin == SeekOrigin::kEnd) method = FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(win32::ToHandle(handle_), distance, &position, method)) {
    win32::ThrowForError(GetLastError(), path_);
  }
  position_ = position.QuadPart;
  return position_;
}

// Kept here, like on POSIX: asking the system would fail for a pipe.
int64_t File::Position() const { return position_; }

}  // namespace tarvel::platform

#include "platform/Folder.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>

#include "platform/win32/Win32.h"

namespace tarvel::platform {

namespace {

// Access for listing and for reading the folder's identity; other parties
// may do anything with the folder meanwhile.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Entries are read in batches into a buffer of this size.
constexpr size_t kBufferSize = 4096;

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME;
}

class Win32Folder final : public Folder {
 public:
  Win32Folder(win32::UniqueHandle handle, FolderIdentity identity, NativeString path)
      : handle_(std::move(handle)), identity_(identity), path_(std::move(path)) {}

  using Folder::OpenSubfolder;
  FolderOpenStatus OpenSubfolder(NativeStringView name, const SharedFolderPath& path,
                                 std::unique_ptr<Folder>& folder) const override;
  bool ReadNext(FolderEntry& entry) override;
  FolderIdentity Identity() const override { return identity_; }
  intptr_t NativeHandle() const noexcept override { return win32::FromHandle(handle_.Get()); }

 private:
  bool FillBuffer();

  win32::UniqueHandle handle_;
  FolderIdentity identity_;
  NativeString path_;  // for failure messages
  alignas(8) unsigned char buffer_[kBufferSize];
  size_t next_ = 0;  // offset of the next entry in the buffer
  bool have_entries_ = false;
  bool restart_ = true;  // the first read starts the listing from the top
  bool finished_ = false;
};

// Finishes opening a folder handle: it must name a folder (a file opened
// with backup semantics opens too) and gives the folder's identity.
FolderOpenStatus Adopt(win32::UniqueHandle handle, NativeStringView absolute_path, std::unique_ptr<Folder>& folder) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle.Get(), &information)) {
    win32::ThrowForError(GetLastError(), absolute_path);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FolderOpenStatus::kNotAFolder;
  FolderIdentity identity;
  identity.device = information.dwVolumeSerialNumber;
  identity.object = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  folder = std::make_unique<Win32Folder>(std::move(handle), identity, NativeString(absolute_path));
  return FolderOpenStatus::kOpened;
}

FolderOpenStatus StatusForError(DWORD error, NativeStringView absolute_path) {
  if (IsNotFound(error)) return FolderOpenStatus::kNotFound;
  if (error == ERROR_DIRECTORY) return FolderOpenStatus::kNotAFolder;
  if (error == ERROR_ACCESS_DENIED) return FolderOpenStatus::kAccessDenied;
  win32::ThrowForError(error, absolute_path);
}

FolderOpenStatus Win32Folder::OpenSubfolder(NativeStringView name, const SharedFolderPath& path,
                                            std::unique_ptr<Folder>& folder) const {
  // The folder keeps its path whole, for its failure messages.
  const NativeString absolute_path = path->Absolute();
  // Opened by name relative to this folder's handle, so a rename higher up
  // cannot redirect the walk; reparse points (links, junctions) are followed.
  constexpr size_t kMaxNameBytes = 0xFFFE;
  if (name.size() * sizeof(wchar_t) > kMaxNameBytes) win32::ThrowForError(ERROR_FILENAME_EXCED_RANGE, absolute_path);
  NativeString name_copy(name);
  UNICODE_STRING object_name;
  object_name.Length = static_cast<USHORT>(name_copy.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  object_name.Buffer = name_copy.data();
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, handle_.Get(), nullptr);
  IO_STATUS_BLOCK status_block;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, kFolderAccess, &attributes, &status_block, nullptr, 0, kFolderShare, FILE_OPEN,
                   FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (status < 0) return StatusForError(RtlNtStatusToDosError(status), absolute_path);
  return Adopt(win32::UniqueHandle(handle), absolute_path, folder);
}

bool Win32Folder::FillBuffer() {
  const FILE_INFO_BY_HANDLE_CLASS information_class = restart_ ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo;
  if (!GetFileInformationByHandleEx(handle_.Get(), information_class, buffer_, sizeof buffer_)) {
    const DWORD error = GetLastError();
    // The end of the listing; an empty listing (no "." even) reports "not
    // found"; refused access finishes the folder.
    if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED) {
      return false;
    }
    win32::ThrowForError(error, path_);
  }
  restart_ = false;
  next_ = 0;
  return true;
}

bool Win32Folder::ReadNext(FolderEntry& entry) {
  constexpr size_t kNameOffset = offsetof(FILE_FULL_DIR_INFO, FileName);
  while (!finished_) {
    if (!have_entries_) {
      if (!FillBuffer()) {
        finished_ = true;
        return false;
      }
      have_entries_ = true;
    }
    // FILE_FULL_DIR_INFO fields, copied out of the system's buffer.
    DWORD next_entry_offset = 0;
    DWORD file_attributes = 0;
    DWORD name_length = 0;
    if (next_ + kNameOffset > kBufferSize) win32::ThrowForError(ERROR_INVALID_DATA, path_);
    std::memcpy(&next_entry_offset, buffer_ + next_ + offsetof(FILE_FULL_DIR_INFO, NextEntryOffset), sizeof(DWORD));
    std::memcpy(&file_attributes, buffer_ + next_ + offsetof(FILE_FULL_DIR_INFO, FileAttributes), sizeof(DWORD));
    std::memcpy(&name_length, buffer_ + next_ + offsetof(FILE_FULL_DIR_INFO, FileNameLength), sizeof(DWORD));
    if (next_ + kNameOffset + name_length > kBufferSize) win32::ThrowForError(ERROR_INVALID_DATA, path_);
    // Into the entry's own name, whose storage a caller that keeps the
    // entry reuses.
    NativeString& name = entry.name;
    name.resize(name_length / sizeof(wchar_t));
    std::memcpy(name.data(), buffer_ + next_ + kNameOffset, name.size() * sizeof(wchar_t));
    if (next_entry_offset == 0) {
      have_entries_ = false;
    } else {
      next_ += next_entry_offset;
    }
    if (name == L"." || name == L"..") continue;
    // A link to a folder carries the folder attribute itself; everything
    // else in a listing is something a file open can be tried on.
    entry.kind = (file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder : EntryKind::kFile;
    entry.hidden = (file_attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entry.system = (file_attributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    return true;
  }
  return false;
}

}  // namespace

FolderOpenStatus Folder::Open(const SharedFolderPath& path, std::unique_ptr<Folder>& folder) {
  const NativeString absolute_path = path->Absolute();
  const NativeString api_path = win32::ToApiPath(absolute_path);
  HANDLE handle = CreateFileW(api_path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return StatusForError(GetLastError(), absolute_path);
  return Adopt(win32::UniqueHandle(handle), absolute_path, folder);
}

// Handles are not the scarce resource on Windows that descriptors are on
// POSIX; the limit only guards against a runaway walk.
int32_t OpenFolderBudget() { return 1 << 24; }

}  // namespace tarvel::platform

#include "platform/Folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>

#include "base/Exceptions.h"
#include "platform/posix/PosixError.h"

namespace tarvel::platform {

namespace {

using posix::UniqueFd;

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr size_t kListingBufferSize = 4096;

#ifdef __linux__
// Layout of linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1),
// d_name.
constexpr size_t kDirentLengthOffset = 16;
constexpr size_t kDirentTypeOffset = 18;
constexpr size_t kDirentNameOffset = 19;
#endif

// The expected outcomes of opening a folder are a status; anything else is
// a failure of the walk.
FolderOpenStatus StatusForOpenError(int error_number, NativeStringView absolute_path) {
  switch (error_number) {
    case ENOENT:
      return FolderOpenStatus::kNotFound;
    case ENOTDIR:
      return FolderOpenStatus::kNotAFolder;
    case EACCES:
    case EPERM:
      return FolderOpenStatus::kAccessDenied;
    default:
      throw IOException(posix::PathErrorMessage(error_number, absolute_path));
  }
}

// Kind of an entry whose d_type does not settle it (a link, or a file system
// that does not fill d_type): ask the file system, following links. A link
// that leads nowhere (its target, or a folder on the way, is missing or no
// folder) or that loops, and a name gone since the listing, is neither a
// file nor a folder. Any other failure (refused access on the way) lists it
// as a file, whose open then reports that failure.
EntryKind KindByStat(int folder_fd, const char* name) {
  struct stat status {};
  if (posix::RetryOnInterrupt([&] { return ::fstatat(folder_fd, name, &status, 0); }) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT || error_number == ELOOP || error_number == ENOTDIR) return EntryKind::kOther;
    return EntryKind::kFile;
  }
  if (S_ISDIR(status.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(status.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

EntryKind KindOf(int folder_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_REG:
      return EntryKind::kFile;
    case DT_LNK:
    case DT_UNKNOWN:
      return KindByStat(folder_fd, name);
    default:
      return EntryKind::kOther;
  }
}

int OpenFolderAt(int base_fd, const char* path) {
  return posix::RetryOnInterrupt([&] { return ::openat(base_fd, path, kFolderOpenFlags); });
}

// Opens an absolute path that may be longer than the kernel takes at once:
// each piece but the last ends at a separator before PATH_MAX and is opened
// relative to the one before. Resolving in pieces follows links just as
// resolving at once does. -1 with errno on failure.
int OpenFolderByPath(const NativeString& path) {
  if (path.size() < PATH_MAX) return OpenFolderAt(AT_FDCWD, path.c_str());
  UniqueFd base;
  size_t start = 0;
  while (path.size() - start >= PATH_MAX) {
    const size_t cut = path.rfind('/', start + PATH_MAX - 1);
    if (cut == NativeString::npos || cut < start) {
      errno = ENAMETOOLONG;  // one name longer than PATH_MAX
      return -1;
    }
    const NativeString piece = cut == 0 ? NativeString("/") : path.substr(start, cut - start);
    UniqueFd next(OpenFolderAt(base.IsValid() ? base.Get() : AT_FDCWD, piece.c_str()));
    if (!next.IsValid()) return -1;
    base = std::move(next);
    start = cut + 1;
  }
  return OpenFolderAt(base.Get(), path.c_str() + start);
}

#ifdef __linux__
// Not in every linux/magic.h.
constexpr unsigned long kConfigfsMagic = 0x62656570;
constexpr unsigned long kFusectlMagic = 0x65735543;

// The type of the file system the open folder is on is one of the kernel's
// own. A file system that cannot tell its type is taken as an ordinary one.
bool OnKernelFileSystem(int fd) {
  struct statfs status {};
  if (posix::RetryOnInterrupt([&] { return ::fstatfs(fd, &status); }) != 0) return false;
  switch (static_cast<unsigned long>(status.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case kConfigfsMagic:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case kFusectlMagic:
      return true;
    default:
      return false;
  }
}
#else
bool OnKernelFileSystem(int) { return false; }
#endif

bool IsDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

class PosixFolder final : public Folder {
 public:
  PosixFolder(UniqueFd fd, SharedFolderPath path, FolderIdentity identity)
      : fd_(std::move(fd)), path_(std::move(path)), identity_(identity) {}

  ~PosixFolder() override {
#ifndef __linux__
    if (listing_ != nullptr) ::closedir(listing_);
#endif
  }

  using Folder::OpenSubfolder;
  FolderOpenStatus OpenSubfolder(NativeStringView name, const SharedFolderPath& path,
                                 std::unique_ptr<Folder>& folder) const override {
    const posix::TerminatedName name_text(name);
    UniqueFd fd(OpenFolderAt(fd_.Get(), name_text.Text()));
    if (!fd.IsValid()) {
      const int error_number = errno;  // before building the path allocates
      return StatusForOpenError(error_number, path->Absolute());
    }
    return Make(std::move(fd), path, &identity_, folder);
  }

  bool ReadNext(FolderEntry& entry) override {
    while (!finished_) {
      const char* name = nullptr;
      unsigned char d_type = DT_UNKNOWN;
      if (!NextRawEntry(name, d_type)) continue;
      if (IsDotOrDotDot(name)) continue;
      entry.name = name;
      entry.kind = KindOf(fd_.Get(), name, d_type);
      entry.hidden = name[0] == '.';
      entry.system = false;
      return true;
    }
    return false;
  }

  FolderIdentity Identity() const override { return identity_; }

#ifdef __linux__
  int32_t VisitListedFilesAhead(int32_t limit, ListedFileVisitor visit, void* context) const override {
    if (!buffer_) return 0;
    int32_t visited = 0;
    for (size_t position = position_; position < filled_ && visited < limit;) {
      const char* record = buffer_->data() + position;
      uint16_t record_length = 0;
      std::memcpy(&record_length, record + kDirentLengthOffset, sizeof record_length);
      if (record_length == 0) break;  // never from the kernel; no endless loop either
      const char* name = record + kDirentNameOffset;
      if (static_cast<unsigned char>(record[kDirentTypeOffset]) == DT_REG && name[0] != '.') {
        visit(context, name, batch_ << 32 | position);
        ++visited;
      }
      position += record_length;
    }
    return visited;
  }

  bool BatchSeemsLast() const noexcept override {
    // The longest entry: the record's header, a name of NAME_MAX bytes and
    // its terminator, rounded up to 8 bytes.
    constexpr size_t kLongestRecord = (kDirentNameOffset + NAME_MAX + 1 + 7) / 8 * 8;
    return finished_ || early_result_ || (buffer_ && filled_ + kLongestRecord <= kListingBufferSize);
  }

  void ReadFirstBatchEarly() override {
    if (batch_ != 0 || finished_ || early_result_) return;
    const long count = ReadBatch();
    // A batch read is simply there for the turn to take; the end, or a
    // failure, is kept for the turn to meet.
    if (count <= 0) {
      early_result_ = count;
      buffer_.reset();
    }
  }
#endif

  intptr_t NativeHandle() const noexcept override { return fd_.Get(); }

  // The folder for an open descriptor, unless it is on a kernel file
  // system. Only a folder on another device than its parent's (or without
  // one) can be on another file system, so only that one is asked for its
  // type: a walk that stays on one device makes one fstatfs.
  static FolderOpenStatus Make(UniqueFd fd, const SharedFolderPath& path, const FolderIdentity* parent,
                               std::unique_ptr<Folder>& folder) {
    struct stat status {};
    if (posix::RetryOnInterrupt([&] { return ::fstat(fd.Get(), &status); }) != 0) {
      const int error_number = errno;
      throw IOException(posix::PathErrorMessage(error_number, path->Absolute()));
    }
    FolderIdentity identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    if ((parent == nullptr || parent->device != identity.device) && OnKernelFileSystem(fd.Get())) {
      return FolderOpenStatus::kKernelFileSystem;
    }
    folder = std::make_unique<PosixFolder>(std::move(fd), path, identity);
    return FolderOpenStatus::kOpened;
  }

 private:
  // Refused access while listing finishes the folder, and so does a folder
  // deleted since it was opened (ENOENT): it contributes nothing more, like
  // one that vanished before its open. Other errors raise.
  void FailRead(int error_number) {
    Finish();
    if (error_number != EACCES && error_number != ENOENT) ThrowFailure(error_number);
  }

  [[noreturn]] void ThrowFailure(int error_number) const {
    throw IOException(posix::PathErrorMessage(error_number, path_->Absolute()));
  }

  void Finish() {
    finished_ = true;
#ifdef __linux__
    buffer_.reset();
#else
    if (listing_ != nullptr) ::closedir(listing_);
    listing_ = nullptr;
#endif
  }

#ifdef __linux__
  // One entry of the current batch; false when a new batch was read (or the
  // folder finished) and the caller should ask again.
  bool NextRawEntry(const char*& name, unsigned char& d_type) {
    if (position_ >= filled_) {
      // A first batch read early, for read-ahead, is this read's outcome.
      long count = 0;
      if (early_result_) {
        count = *early_result_;
        early_result_.reset();
      } else {
        count = ReadBatch();
      }
      if (count < 0) {
        FailRead(static_cast<int>(-count));
      } else if (count == 0) {
        Finish();
      }
      return false;
    }
    char* record = buffer_->data() + position_;
    uint16_t record_length = 0;
    std::memcpy(&record_length, record + kDirentLengthOffset, sizeof record_length);
    d_type = static_cast<unsigned char>(record[kDirentTypeOffset]);
    name = record + kDirentNameOffset;
    assert(record_length > kDirentNameOffset && record_length <= filled_ - position_);
    position_ += record_length;
    return true;
  }

  // Reads the next batch: its length (the buffer now holds it), 0 at the
  // folder's end, or minus the error number.
  long ReadBatch() {
    // The batch buffer lives only while the folder is read (or holds a
    // first batch read early), not while it waits in the walk's queue.
    if (!buffer_) buffer_ = std::make_unique<std::array<char, kListingBufferSize>>();
    const long count =
        posix::RetryOnInterrupt([&] { return ::syscall(SYS_getdents64, fd_.Get(), buffer_->data(), buffer_->size()); });
    if (count < 0) return -static_cast<long>(errno);
    if (count > 0) {
      filled_ = static_cast<size_t>(count);
      position_ = 0;
      ++batch_;
    }
    return count;
  }

  std::unique_ptr<std::array<char, kListingBufferSize>> buffer_;
  // The end or failure met by a first batch read early, until the turn
  // takes it (a batch of entries read early is simply in the buffer).
  std::optional<long> early_result_;
  size_t filled_ = 0;
  size_t position_ = 0;
  uint64_t batch_ = 0;  // batches read so far, for the read-ahead's keys
#else
  bool NextRawEntry(const char*& name, unsigned char& d_type) {
    if (listing_ == nullptr) {
      // readdir needs a DIR of its own; a duplicate keeps fd_ for openat.
      UniqueFd duplicate(posix::RetryOnInterrupt([&] { return ::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0); }));
      if (!duplicate.IsValid()) ThrowFailure(errno);
      listing_ = ::fdopendir(duplicate.Get());
      if (listing_ == nullptr) ThrowFailure(errno);
      duplicate.Release();
    }
    const dirent* record = nullptr;
    do {
      errno = 0;
      record = ::readdir(listing_);
    } while (record == nullptr && errno == EINTR);
    if (record == nullptr) {
      if (errno != 0) {
        FailRead(errno);
      } else {
        Finish();
      }
      return false;
    }
    name = record->d_name;
    d_type = record->d_type;
    return true;
  }

  DIR* listing_ = nullptr;
#endif

  UniqueFd fd_;
  SharedFolderPath path_;  // for failure messages
  FolderIdentity identity_;
  bool finished_ = false;
};

// The descriptors open now. Linux lists them in /proc/self/fd (less the
// one that reads the listing); elsewhere, or without /proc, each number
// below the limit is asked about, up to a bound.
rlim_t DescriptorsInUse(rlim_t soft_limit) {
#ifdef __linux__
  UniqueFd listing(OpenFolderAt(AT_FDCWD, "/proc/self/fd"));
  if (listing.IsValid()) {
    std::array<char, kListingBufferSize> buffer;
    rlim_t count = 0;
    bool complete = false;
    for (;;) {
      const long filled = posix::RetryOnInterrupt(
          [&] { return ::syscall(SYS_getdents64, listing.Get(), buffer.data(), buffer.size()); });
      if (filled <= 0) {
        complete = filled == 0;
        break;
      }
      for (long position = 0; position < filled;) {
        const char* record = buffer.data() + position;
        uint16_t record_length = 0;
        std::memcpy(&record_length, record + kDirentLengthOffset, sizeof record_length);
        if (record_length == 0) break;  // never from the kernel; no endless loop either
        if (!IsDotOrDotDot(record + kDirentNameOffset)) ++count;
        position += record_length;
      }
    }
    if (complete && count > 0) return count - 1;
  }
#endif
  constexpr rlim_t kProbeBound = 65536;
  rlim_t count = 0;
  for (rlim_t fd = 0; fd < std::min(soft_limit, kProbeBound); ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

int32_t ComputeOpenFolderBudget() {
  // While the walk holds its budget, at most two more descriptors are open
  // at once: the file under inspection and the one its mapped metadata view
  // keeps, or the pieces of a long path being opened.
  constexpr rlim_t kReserved = 2;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const rlim_t cap = static_cast<rlim_t>(std::numeric_limits<int32_t>::max());
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? cap : limit.rlim_cur;
  const rlim_t taken = DescriptorsInUse(soft) + kReserved;
  const rlim_t budget = soft > taken ? soft - taken : 0;
  return static_cast<int32_t>(std::clamp(budget, rlim_t{1}, cap));
}

}  // namespace

FolderOpenStatus Folder::Open(const SharedFolderPath& path, std::unique_ptr<Folder>& folder) {
  const NativeString absolute_path = path->Absolute();
  UniqueFd fd(OpenFolderByPath(absolute_path));
  if (!fd.IsValid()) return StatusForOpenError(errno, absolute_path);
  return PosixFolder::Make(std::move(fd), path, nullptr, folder);
}

int32_t OpenFolderBudget() {
  static const int32_t kBudget = ComputeOpenFolderBudget();
  return kBudget;
}

}  // namespace tarvel::platform

#include "platform/FileMapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"
#include "platform/posix/PosixError.h"

namespace tarvel::platform {
namespace {

class PosixMappedView final : public MappedView {
 public:
  PosixMappedView(void* base, size_t length, const uint8_t* data) : base_(base), length_(length), data_(data) {}
  PosixMappedView(const PosixMappedView&) = delete;
  PosixMappedView& operator=(const PosixMappedView&) = delete;
  ~PosixMappedView() override { ::munmap(base_, length_); }

  const uint8_t* Data() const noexcept override { return data_; }

 private:
  void* base_;
  size_t length_;
  const uint8_t* data_;
};

// POSIX has no mapping object apart from its views: this records the
// (borrowed) file and its length when the mapping was made.
class PosixFileMapping final : public FileMapping {
 public:
  PosixFileMapping(const File& file, int64_t length) : file_(&file), length_(length) {}

  std::unique_ptr<MappedView> CreateView(int64_t offset, int32_t size) const override {
    // Pages past the end of the file would fault on access, so a range
    // beyond the length at creation yields no view.
    if (offset < 0 || size <= 0 || offset > length_ - size) return nullptr;
    const auto page_size = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
    const int64_t aligned = offset - offset % page_size;
    const auto length = static_cast<size_t>(offset - aligned + size);
    const int fd = static_cast<int>(file_->NativeHandle());
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(aligned));
    if (base == MAP_FAILED) {
      if (errno == EACCES) {
        throw IOException("Access to the path '" + ToShownPath(file_->FullPath()) + "' is denied.");
      }
      return nullptr;
    }
    const auto* data = static_cast<const uint8_t*>(base) + (offset - aligned);
    return std::make_unique<PosixMappedView>(base, length, data);
  }

 private:
  const File* file_;
  int64_t length_;
};

}  // namespace

std::unique_ptr<FileMapping> FileMapping::Create(const File& file) {
  if (!file.IsOpen()) return nullptr;
  const int fd = static_cast<int>(file.NativeHandle());
  struct stat status {};
  if (posix::RetryOnInterrupt([&] { return ::fstat(fd, &status); }) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return nullptr;
  return std::make_unique<PosixFileMapping>(file, static_cast<int64_t>(status.st_size));
}

}  // namespace tarvel::platform

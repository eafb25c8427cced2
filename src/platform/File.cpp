// The parts of File that both ports share.

#include "platform/File.h"

#include <utility>

#include "platform/ReadTestHook.h"

namespace tarvel::platform {
namespace {

size_t g_read_size_limit = 0;  // 0: none

}  // namespace

void SetReadSizeLimit(size_t limit) noexcept { g_read_size_limit = limit; }

// With a limit of 4096, a request for 65536 bytes becomes 4096 and one for 100 stays 100.
size_t File::LimitedReadCount(size_t count) noexcept {
  return g_read_size_limit != 0 && count > g_read_size_limit ? g_read_size_limit : count;
}

// Of the other file's fields only the handle is reset, which is what makes IsOpen false there; the
// read history comes along so that ChangedSinceRead still covers reads made before the move.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)),
      path_(std::move(other.path_)),
      length_(other.length_),
      regular_(other.regular_),
      status_known_(other.status_known_),
      modified_(other.modified_),
      position_(other.position_),
      read_end_(other.read_end_),
      listed_(other.listed_),
      read_since_status_(other.read_since_status_),
      whole_in_first_read_(other.whole_in_first_read_),
      first_read_in_memory_(other.first_read_in_memory_) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, self-assignment would close the file's own handle.
  if (this != &other) {
    // Must come before handle_ is overwritten, or the old handle would leak.
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
    path_ = std::move(other.path_);
    length_ = other.length_;
    regular_ = other.regular_;
    status_known_ = other.status_known_;
    modified_ = other.modified_;
    position_ = other.position_;
    read_end_ = other.read_end_;
    read_since_status_ = other.read_since_status_;
    whole_in_first_read_ = other.whole_in_first_read_;
    first_read_in_memory_ = other.first_read_in_memory_;
    listed_ = other.listed_;
  }
  return *this;
}

}  // namespace tarvel::platform

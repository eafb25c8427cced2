// The parts of File that both ports share.

#include "platform/File.h"

#include <utility>

namespace tarvel::platform {

// Moving a file hands its handle over and leaves kInvalidHandle in the source, so a single object
// owns it; the cached status and the position travel along, so a length already taken stays known.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)),
      path_(std::move(other.path_)),
      length_(other.length_),
      regular_(other.regular_),
      status_known_(other.status_known_),
      modified_known_(other.modified_known_),
      modified_(other.modified_),
      listed_as_file_(other.listed_as_file_),
      position_(other.position_) {}

File& File::operator=(File&& other) noexcept {
  // A self-move would otherwise close the very handle it is about to keep.
  if (this != &other) {
    // Must come before handle_ is overwritten, or the handle held so far would leak.
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
    path_ = std::move(other.path_);
    length_ = other.length_;
    regular_ = other.regular_;
    status_known_ = other.status_known_;
    modified_known_ = other.modified_known_;
    modified_ = other.modified_;
    listed_as_file_ = other.listed_as_file_;
    position_ = other.position_;
  }
  return *this;
}

}  // namespace tarvel::platform

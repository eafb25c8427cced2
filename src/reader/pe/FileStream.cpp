#include "reader/pe/FileStream.h"

#include <algorithm>
#include <cstring>

#include "base/Exceptions.h"
#include "reader/pe/Throw.h"

namespace tarvel {

FileStream::FileStream(platform::File file)
    : file_(std::move(file)), buffer_start_(file_.Position()), file_position_(buffer_start_) {}

int64_t FileStream::Length() const {
  if (!CanSeek()) Throw::SeekNotSupported();
  return file_.Length();
}

int64_t FileStream::Position() const {
  if (!CanSeek()) Throw::SeekNotSupported();
  return buffer_start_ + read_position_;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  if (!CanSeek()) Throw::SeekNotSupported();
  int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) base = Position();
  if (origin == SeekOrigin::kEnd) base = file_.Length();
  if (offset < 0 ? base < INT64_MIN - offset : base > INT64_MAX - offset) {
    Throw::ArgumentOutOfRange("offset");
  }
  const int64_t target = base + offset;
  if (target < 0) {
    Throw::SeekBeforeBegin();
  }
  // A target inside the buffered bytes keeps them.
  if (target >= buffer_start_ && target <= buffer_start_ + read_length_) {
    read_position_ = static_cast<int32_t>(target - buffer_start_);
  } else {
    buffer_start_ = target;
    read_position_ = 0;
    read_length_ = 0;
  }
  return target;
}

int32_t FileStream::ReadFromFile(std::span<uint8_t> destination) {
  const int64_t position = buffer_start_ + read_position_;
  // Only a seek moves the logical position away from the file's, and only a
  // file that can seek is ever sought: there one positioned read does what
  // a seek and a read would. The file's own position is not known after it.
  if (file_position_ != position) {
    file_position_ = kUnknownPosition;
    return file_.ReadAt(position, destination);
  }
  const int32_t got = file_.Read(destination);
  file_position_ += got;
  return got;
}

int32_t FileStream::Read(std::span<uint8_t> destination) {
  // The usual case, a header field inside the buffered bytes.
  if (destination.size() <= static_cast<size_t>(read_length_ - read_position_)) {
    std::copy_n(buffer_.data() + read_position_, destination.size(), destination.data());
    read_position_ += static_cast<int32_t>(destination.size());
    return static_cast<int32_t>(destination.size());
  }
  if (destination.size() > size_t{INT32_MAX}) destination = destination.first(size_t{INT32_MAX});
  const auto wanted = static_cast<int32_t>(destination.size());
  if (wanted == 0) return 0;
  int32_t copied = std::min(read_length_ - read_position_, wanted);
  if (copied > 0) {
    std::memcpy(destination.data(), buffer_.data() + read_position_, static_cast<size_t>(copied));
    read_position_ += copied;
    if (copied == wanted) return copied;
  }
  // The buffer is used up: drop it and go on at the logical position.
  buffer_start_ += read_position_;
  read_position_ = 0;
  read_length_ = 0;
  const std::span<uint8_t> rest = destination.subspan(static_cast<size_t>(copied));
  if (rest.size() >= size_t{kBufferSize}) {
    const int32_t got = ReadFromFile(rest);
    buffer_start_ += got;
    return copied + got;
  }
  read_length_ = ReadFromFile(buffer_);
  const int32_t more = std::min(read_length_, static_cast<int32_t>(rest.size()));
  std::memcpy(rest.data(), buffer_.data(), static_cast<size_t>(more));
  read_position_ = more;
  return copied + more;
}

int32_t FileStream::ReadByte() {
  if (read_position_ < read_length_) return buffer_[static_cast<size_t>(read_position_++)];
  return Stream::ReadByte();
}

void FileStream::Dispose() noexcept {
  file_.Close();
  read_position_ = 0;
  read_length_ = 0;
}

}  // namespace tarvel

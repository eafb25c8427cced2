/*
 * Serves small reads from one buffer and goes to the source when the buffer runs out. The position
 * is the buffer's source offset plus the read index, so Seek changes only these or empties the
 * buffer, and the source is repositioned at the next ReadSource. A Read makes at most one source
 * read and may return less than asked.
 */
#include "reader/pe/BufferedStream.h"

#include <algorithm>
#include <cstring>

#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

int64_t BufferedStream::Position() const {
  if (!CanSeek()) Throw::SeekNotSupported();
  return BufferedPosition();
}

int64_t BufferedStream::Seek(int64_t offset, SeekOrigin origin) {
  if (!CanSeek()) Throw::SeekNotSupported();
  int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) base = Position();
  if (origin == SeekOrigin::kEnd) base = Length();
  // Tests the sum without making it, since signed overflow is undefined: with base 10 and offset
  // INT64_MAX, 10 > 0 raises.
  if (offset < 0 ? base < INT64_MIN - offset : base > INT64_MAX - offset) {
    Throw::ArgumentOutOfRange("offset");
  }
  const int64_t target = base + offset;
  if (target < 0) {
    Throw::SeekBeforeBegin();
  }
  BufferedSeek(target);
  return target;
}

int32_t BufferedStream::Read(std::span<uint8_t> destination) {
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
  // The buffer is used up: drop it and go on at the position.
  buffer_start_ += read_position_;
  // Must follow the advance above, because it zeroes read_position_.
  DropBuffer();
  const std::span<uint8_t> rest = destination.subspan(static_cast<size_t>(copied));
  // A large remainder skips the buffer: with 100 bytes buffered and 5000 wanted, up to 4900 go
  // straight to the destination; with 300 wanted, the other 200 come from a refill.
  if (rest.size() >= size_t{kBufferSize}) {
    const int32_t got = ReadSource(buffer_start_, rest);
    if (got < 0 || static_cast<size_t>(got) > rest.size()) Throw::UnexpectedStreamEnd();
    buffer_start_ += got;
    return copied + got;
  }
  const int32_t got = ReadSource(buffer_start_, buffer_);
  // A count beyond the buffer would let later copies run past its end.
  if (got < 0 || got > kBufferSize) Throw::UnexpectedStreamEnd();
  read_length_ = got;
  const int32_t more = std::min(read_length_, static_cast<int32_t>(rest.size()));
  std::memcpy(rest.data(), buffer_.data(), static_cast<size_t>(more));
  read_position_ = more;
  return copied + more;
}

int32_t BufferedStream::ReadByte() {
  if (read_position_ < read_length_) return buffer_[static_cast<size_t>(read_position_++)];
  return Stream::ReadByte();
}

int32_t BorrowingBufferedStream::ReadSource(int64_t position, std::span<uint8_t> destination) {
  // Consecutive reads need no seek.
  if (source_.Position() != position) source_.Seek(position, SeekOrigin::kBegin);
  return source_.Read(destination);
}

}  // namespace tarvel

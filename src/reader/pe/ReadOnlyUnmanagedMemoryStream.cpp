/*
 * Serves reads out of a fixed run of memory through one position that Seek, Read and ReadByte
 * share. Seek may leave that position past the end, where both reads report the end instead of
 * touching the bytes.
 */
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"

#include <algorithm>
#include <cstring>

#include "reader/pe/MemoryBlock.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

int64_t ReadOnlyUnmanagedMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t target = 0;
  switch (origin) {
    case SeekOrigin::kBegin:
      target = offset;
      break;
    case SeekOrigin::kCurrent:
      // position_ is not negative, so the subtraction cannot overflow, and only a positive offset
      // can push the sum out of range.
      if (offset > INT64_MAX - position_) Throw::ArgumentOutOfRange("offset");
      target = int64_t{position_} + offset;
      break;
    case SeekOrigin::kEnd:
      if (offset > INT64_MAX - length_) Throw::ArgumentOutOfRange("offset");
      target = int64_t{length_} + offset;
      break;
    default:
      Throw::ArgumentOutOfRange("origin");
  }
  if (target < 0 || target > INT32_MAX) Throw::ArgumentOutOfRange("offset");
  position_ = static_cast<int32_t>(target);
  return target;
}

int32_t ReadOnlyUnmanagedMemoryStream::Read(std::span<uint8_t> destination) {
  // Past the end this gives 0 rather than a negative count, which the cast to size_t would turn
  // into a huge one.
  const int32_t available = position_ < length_ ? length_ - position_ : 0;
  const int32_t count = static_cast<int32_t>(std::min<size_t>(destination.size(), static_cast<size_t>(available)));
  if (count > 0) {
    const std::span<const uint8_t> source = MemoryBlock(data_, length_).GetSpan(position_, count);
    std::memcpy(destination.data(), source.data(), source.size());
  }
  position_ += count;
  return count;
}

int32_t ReadOnlyUnmanagedMemoryStream::ReadByte() {
  if (position_ >= length_) return -1;
  return MemoryBlock(data_, length_).PeekByte(position_++);
}

}  // namespace tarvel

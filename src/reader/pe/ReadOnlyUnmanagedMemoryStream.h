#pragma once

// A read-only stream over memory that someone else owns.

#include <cassert>
#include <cstdint>

#include "reader/pe/Stream.h"

namespace tarvel {

// A stream over bytes held in memory, which must outlive it.
class ReadOnlyUnmanagedMemoryStream final : public Stream {
 public:
  // The caller vouches that `length` bytes are readable at `data` for as
  // long as the stream lives. A PEReader over the stream lends its blocks
  // out of these bytes rather than copying them, which that promise is
  // enough for (see StreamBacking::lendable_memory).
  ReadOnlyUnmanagedMemoryStream(const uint8_t* data, int32_t length) : data_(data), length_(length) {
    assert(length >= 0 && "a negative length would let Seek's INT64_MAX - length_ overflow");
  }

  // Always true.
  bool CanRead() const override { return true; }
  // Always true.
  bool CanSeek() const override { return true; }
  // The length of the bytes.
  int64_t Length() const override { return length_; }
  // The position of the next read.
  int64_t Position() const override { return position_; }
  // ArgumentOutOfRangeException for "origin" (unknown origin) or "offset"
  // (a target below 0 or above INT32_MAX). A target past the end is allowed.
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int32_t Read(std::span<uint8_t> destination) override;
  int32_t ReadByte() override;
  void Dispose() noexcept override {}
  // The bytes, as lendable memory (for the stream's lifetime).
  StreamBacking Backing() noexcept override { return StreamBacking{.lendable_memory = MemoryBlock(data_, length_)}; }

 private:
  const uint8_t* data_;
  int32_t length_;
  int32_t position_ = 0;
};

}  // namespace tarvel

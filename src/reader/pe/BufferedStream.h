#pragma once

// The one read buffer over an image's source. The PE headers are read through
// it in small pieces, so a read or a seek inside the buffered range touches
// no source; a header field is decoded where the buffer holds it.

#include <array>
#include <cstdint>
#include <span>

#include "reader/pe/MemoryBlock.h"
#include "reader/pe/Stream.h"

namespace tarvel {

// A stream with the one read buffer (see the top of this header); a derived
// class reads its source through ReadSource.
class BufferedStream : public Stream {
 public:
  // The size of the buffer, in bytes.
  static constexpr int32_t kBufferSize = 4096;

  // NotSupportedException when the stream cannot seek.
  int64_t Position() const override;
  // NotSupportedException when the stream cannot seek; IOException for a
  // target before the start. A target inside the buffered bytes keeps them.
  int64_t Seek(int64_t offset, SeekOrigin origin) final;
  int32_t Read(std::span<uint8_t> destination) override;
  int32_t ReadByte() override;
  // The stream's own buffer: this.
  StreamBacking Backing() noexcept override { return StreamBacking{.buffer = this}; }

  // The position, for a reader that has tested that the stream can seek.
  int64_t BufferedPosition() const noexcept { return buffer_start_ + read_position_; }
  // Moves to `target`, for a reader that has tested that the stream can
  // seek and that the target is not negative. A target inside the buffered
  // bytes keeps them.
  void BufferedSeek(int64_t target) noexcept {
    if (target >= buffer_start_ && target <= buffer_start_ + read_length_) {
      read_position_ = static_cast<int32_t>(target - buffer_start_);
    } else {
      buffer_start_ = target;
      DropBuffer();
    }
  }
  // When the buffer holds the next `size` bytes: moves past them and gives
  // their offset in BufferedBytes(); else -1, nothing moved.
  int32_t TakeBuffered(int32_t size) noexcept {
    if (read_length_ - read_position_ < size) return -1;
    const int32_t offset = read_position_;
    read_position_ += size;
    return offset;
  }
  // The buffered bytes as a view; valid until the stream is next used.
  MemoryBlock BufferedBytes() const noexcept { return MemoryBlock(buffer_.data(), read_length_); }

 protected:
  // The stream begins at `position` of its source.
  explicit BufferedStream(int64_t position) : buffer_start_(position) {}

  // Reads up to destination.size() bytes from `position` of the source.
  virtual int32_t ReadSource(int64_t position, std::span<uint8_t> destination) = 0;

  // Forgets the buffered bytes; the position stays.
  void DropBuffer() noexcept {
    read_position_ = 0;
    read_length_ = 0;
  }

 private:
  // Held in the object: the stream is made once per file, its buffer with it.
  std::array<uint8_t, kBufferSize> buffer_;
  int64_t buffer_start_ = 0;   // source position of buffer_[0]
  int32_t read_position_ = 0;  // next byte in the buffer
  int32_t read_length_ = 0;    // valid bytes in the buffer
};

// A buffer that one reader puts over a stream that has none of its own
// (its Stream::Backing gives no buffer), borrowing the stream meanwhile; a stream
// with a buffer of its own derives from BufferedStream instead, as
// FileStream does. The stream is read where the buffer needs
// it and left where the last read ended.
class BorrowingBufferedStream final : public BufferedStream {
 public:
  // Buffers `source` from its current position; `source` must outlive this.
  explicit BorrowingBufferedStream(Stream& source) : BufferedStream(source.Position()), source_(source) {}

  bool CanRead() const override { return source_.CanRead(); }
  bool CanSeek() const override { return source_.CanSeek(); }
  int64_t Length() const override { return source_.Length(); }
  bool SourceChanged() const override { return source_.SourceChanged(); }
  // The source is borrowed: nothing to release.
  void Dispose() noexcept override { DropBuffer(); }

 protected:
  int32_t ReadSource(int64_t position, std::span<uint8_t> destination) override;

 private:
  Stream& source_;
};

}  // namespace tarvel

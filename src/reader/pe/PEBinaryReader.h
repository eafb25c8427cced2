#pragma once

// Little-endian field reads through the image's stream, each tested against
// the image's end before it touches the stream.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "reader/pe/BufferedStream.h"
#include "reader/pe/MemoryBlock.h"
#include "reader/pe/Stream.h"

namespace tarvel {

class PEBinaryReader {
 public:
  // Bytes one read of the stream takes ahead of the fields. The headers of a
  // small image (DOS header through the section table, usually the CLI
  // header too) lie in the first of them, so they cost one stream call
  // instead of one a field.
  static constexpr int32_t kReadAheadSize = BufferedStream::kBufferSize;

  // The image begins at the stream's current position and has `size` bytes.
  // The stream is borrowed. Fields are read out of the stream's own buffer,
  // or out of one this reader puts over a stream that has none.
  PEBinaryReader(Stream& stream, int32_t size);
  PEBinaryReader(const PEBinaryReader&) = delete;
  PEBinaryReader& operator=(const PEBinaryReader&) = delete;

  // Offset of the reader's position from the image start.
  int32_t CurrentOffset() const { return static_cast<int32_t>(Position() - start_); }

  // ImageTooSmallOrContainsInvalidOffsetOrCount when the offset (taken as
  // unsigned 32-bit) lies past the image's end; an offset equal to the image
  // size passes.
  void Seek(int32_t offset);

  // Each raises ImageTooSmall when the field runs past the image's end. A
  // field that the buffer holds is decoded here; the rest (a spent or short
  // buffer) take the out-of-line path.
  uint8_t ReadByte() {
    const int32_t offset = TakeBuffered(1);
    return offset >= 0 ? Buffered().PeekByte(offset) : ReadByteSlow();
  }
  int16_t ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }
  uint16_t ReadUInt16() {
    const int32_t offset = TakeBuffered(2);
    return offset >= 0 ? Buffered().PeekUInt16(offset) : ReadUInt16Slow();
  }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
  uint32_t ReadUInt32() {
    const int32_t offset = TakeBuffered(4);
    return offset >= 0 ? Buffered().PeekUInt32(offset) : ReadUInt32Slow();
  }
  uint64_t ReadUInt64() {
    const int32_t offset = TakeBuffered(8);
    return offset >= 0 ? Buffered().PeekUInt64(offset) : ReadUInt64Slow();
  }

  // `count` bytes with the 0x00 bytes at the end dropped, decoded as UTF-8.
  // ImageTooSmallOrContainsInvalidOffsetOrCount when they run past the end.
  std::u16string ReadNullPaddedUTF8(int32_t count);

 private:
  // The stream position the reader stands at.
  int64_t Position() const { return stream_->BufferedPosition(); }

  // After the image-end test: when the buffer holds the next `size` bytes,
  // moves past them and gives their offset in it; else -1, nothing moved.
  int32_t TakeBuffered(int32_t size) {
    CheckFieldBounds(size);
    return stream_->TakeBuffered(size);
  }
  void CheckFieldBounds(int32_t size) const {
    if (RangeExceeds(Position(), size, end_)) FailImageTooSmall();
  }
  [[noreturn]] static void FailImageTooSmall();
  MemoryBlock Buffered() const { return stream_->BufferedBytes(); }

  // The field reads when the buffer does not hold the field: the stream
  // refills its buffer and reads what is still missing.
  uint8_t ReadByteSlow();
  uint16_t ReadUInt16Slow();
  uint32_t ReadUInt32Slow();
  uint64_t ReadUInt64Slow();
  // The next kSize bytes; the bound has been tested.
  template <size_t kSize>
  std::array<uint8_t, kSize> ReadField();

  std::optional<StreamBuffer> own_buffer_;  // only over a stream without a buffer
  BufferedStream* stream_;
  int64_t start_;
  int64_t end_;
};

}  // namespace tarvel

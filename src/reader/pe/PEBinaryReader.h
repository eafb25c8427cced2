#pragma once

// Little-endian field reads through the image's stream, each tested against
// the image's end before it touches the stream.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "reader/pe/MemoryBlock.h"
#include "reader/pe/Stream.h"

namespace tarvel {

class PEBinaryReader {
 public:
  // Bytes read ahead from the stream at a time. The headers of a small image
  // (DOS header through the section table, usually the CLI header too) lie
  // in the first 1 KiB, so they cost one stream call instead of one a field.
  static constexpr int32_t kReadAheadSize = 1024;

  // The image begins at the stream's current position and has `size` bytes.
  // The stream is borrowed.
  PEBinaryReader(Stream& stream, int32_t size);

  // Offset of the reader's position from the image start.
  int32_t CurrentOffset() const { return static_cast<int32_t>(Position() - start_); }

  // ImageTooSmallOrContainsInvalidOffsetOrCount when the offset (taken as
  // unsigned 32-bit) lies past the image's end; an offset equal to the image
  // size passes.
  void Seek(int32_t offset);

  // Each raises ImageTooSmall when the field runs past the image's end. A
  // field that the read-ahead holds is decoded here; the rest (a spent or
  // short read-ahead, or the image's end) take the out-of-line path.
  uint8_t ReadByte() {
    const int32_t offset = TakeAhead(1);
    return offset >= 0 ? Ahead().PeekByte(offset) : ReadByteSlow();
  }
  int16_t ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }
  uint16_t ReadUInt16() {
    const int32_t offset = TakeAhead(2);
    return offset >= 0 ? Ahead().PeekUInt16(offset) : ReadUInt16Slow();
  }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
  uint32_t ReadUInt32() {
    const int32_t offset = TakeAhead(4);
    return offset >= 0 ? Ahead().PeekUInt32(offset) : ReadUInt32Slow();
  }
  uint64_t ReadUInt64() {
    const int32_t offset = TakeAhead(8);
    return offset >= 0 ? Ahead().PeekUInt64(offset) : ReadUInt64Slow();
  }

  // `count` bytes with the 0x00 bytes at the end dropped, decoded as UTF-8.
  // ImageTooSmallOrContainsInvalidOffsetOrCount when they run past the end.
  std::u16string ReadNullPaddedUTF8(int32_t count);

 private:
  // The stream position the reader stands at.
  int64_t Position() const { return ahead_start_ + ahead_position_; }
  int32_t ReadAheadRemaining() const { return ahead_length_ - ahead_position_; }

  // When the read-ahead holds the next `size` bytes: moves past them and
  // gives their offset in it; else -1, nothing moved. The read-ahead holds
  // image bytes only, so a field it holds passes the image-end test.
  int32_t TakeAhead(int32_t size) {
    if (ReadAheadRemaining() < size) return -1;
    const int32_t offset = ahead_position_;
    ahead_position_ += size;
    return offset;
  }

  // The field reads when the read-ahead does not hold the field: the
  // image-end test, a refill, and a stream read for what is still missing.
  uint8_t ReadByteSlow();
  uint16_t ReadUInt16Slow();
  uint32_t ReadUInt32Slow();
  uint64_t ReadUInt64Slow();
  // The next kSize bytes, after the image-end test.
  template <size_t kSize>
  std::array<uint8_t, kSize> ReadField();

  // When the read-ahead (refilled first if spent) holds the next `size`
  // bytes: moves past them and gives their offset in it. The bound has been
  // tested.
  bool TakeAheadRefilled(int32_t size, int32_t& offset);
  // The read-ahead bytes as a view.
  MemoryBlock Ahead() const { return MemoryBlock(ahead_.data(), ahead_length_); }
  // Fills the destination; the bound has been tested. Takes what the
  // read-ahead holds, the rest from the stream.
  void ReadExactly(std::span<uint8_t> destination);
  // With nothing left in the read-ahead: one stream call for up to
  // kReadAheadSize bytes of the image. A short or empty read is kept as it
  // is; the field that needs more then reads the stream itself, and fails
  // there as it would without the read-ahead.
  void ReadAhead();
  void CheckFieldBounds(int32_t size) const;

  Stream* stream_;
  int64_t start_;
  int64_t end_;
  // The image bytes [ahead_start_, ahead_start_ + ahead_length_), exactly as
  // the stream gave them. The reader stands at ahead_start_ + ahead_position_
  // (ahead_position_ may equal ahead_length_: the read-ahead is spent). Only
  // this reader moves the stream meanwhile, and the stream stands at
  // ahead_start_ + ahead_length_.
  std::array<uint8_t, kReadAheadSize> ahead_;
  int64_t ahead_start_ = 0;
  int32_t ahead_length_ = 0;
  int32_t ahead_position_ = 0;
};

}  // namespace tarvel

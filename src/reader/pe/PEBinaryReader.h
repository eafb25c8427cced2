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
  int32_t CurrentOffset() const;

  // ImageTooSmallOrContainsInvalidOffsetOrCount when the offset (taken as
  // unsigned 32-bit) lies past the image's end; an offset equal to the image
  // size passes.
  void Seek(int32_t offset);

  // Each raises ImageTooSmall when the field runs past the image's end.
  uint8_t ReadByte();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  uint64_t ReadUInt64();

  // `count` bytes with the 0x00 bytes at the end dropped, decoded as UTF-8.
  // ImageTooSmallOrContainsInvalidOffsetOrCount when they run past the end.
  std::u16string ReadNullPaddedUTF8(int32_t count);

 private:
  // When the read-ahead (refilled first if spent) holds the next `size`
  // bytes: moves past them and gives their offset in it. The bound has been
  // tested.
  bool TakeAhead(int32_t size, int32_t& offset);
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
  int32_t ReadAheadRemaining() const { return ahead_length_ - ahead_position_; }
  void CheckFieldBounds(int32_t size) const;

  Stream* stream_;
  int64_t start_;
  int64_t end_;
  // The reader's position. Only this reader moves the stream meanwhile, and
  // the stream stands at position_ + ReadAheadRemaining().
  int64_t position_;
  // The image bytes [ahead_start_, ahead_start_ + ahead_length_), exactly as
  // the stream gave them.
  std::array<uint8_t, kReadAheadSize> ahead_;
  int64_t ahead_start_ = 0;
  int32_t ahead_length_ = 0;
  int32_t ahead_position_ = 0;  // position_ - ahead_start_ while bytes remain
};

}  // namespace tarvel

#pragma once

// Little-endian field reads through the image's stream, each tested against
// the image's end before it touches the stream.

#include <cstdint>
#include <string>

#include "reader/pe/Stream.h"

namespace tarvel {

class PEBinaryReader {
 public:
  // The image begins at the stream's current position and has `size` bytes.
  // The stream is borrowed.
  PEBinaryReader(Stream& stream, int32_t size);

  // Offset of the stream position from the image start.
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
  // Fills the destination; the bound has been tested.
  void ReadExactly(uint8_t* destination, int32_t count);
  void CheckFieldBounds(int32_t size) const;

  Stream* stream_;
  int64_t start_;
  int64_t end_;
  // The stream's position, kept here so that each field's bound is tested
  // without asking the stream; only this reader moves the stream meanwhile.
  int64_t position_;
};

}  // namespace tarvel

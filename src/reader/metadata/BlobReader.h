#pragma once

// A bounds-tested little-endian forward cursor over a MemoryBlock. A read
// that fails raises before the cursor moves.

#include <cstdint>
#include <string>
#include <vector>

#include "reader/metadata/Handles.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

class BlobReader {
 public:
  explicit BlobReader(MemoryBlock block) : block_(block) {}

  int32_t Offset() const { return offset_; }
  // Raises OutOfBounds when `offset` (as unsigned) lies beyond the block.
  void SetOffset(int32_t offset);
  int32_t RemainingBytes() const { return block_.Length() - offset_; }

  // `length` bytes at `offset` from the cursor; the cursor does not move.
  // Raises OutOfBounds unless they lie within the remaining bytes.
  MemoryBlock GetMemoryBlockAt(int32_t offset, int32_t length) const;

  // Each raises OutOfBounds when fewer bytes remain than it reads.
  uint8_t ReadByte();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  uint64_t ReadUInt64();
  std::vector<uint8_t> ReadBytes(int32_t count);

  // The text up to the next 0x00 (or the block's end), decoded by the
  // default decoder; the cursor moves past the 0x00.
  std::u16string ReadUtf8NullTerminated();
  // The same bytes undecoded, as a view; advances the same way.
  MemoryBlock ReadUtf8NullTerminatedBytes();
  // ECMA-335 II.23.2; kInvalidCompressedInteger, without moving, for an
  // invalid or cut-off encoding.
  int32_t ReadCompressedIntegerOrInvalid();
  // A TypeDefOrRef value (II.23.2.8) as a handle; the nil handle for tag 3
  // or an invalid integer.
  EntityHandle ReadTypeHandle();

 private:
  MemoryBlock block_;
  int32_t offset_ = 0;
};

}  // namespace tarvel

/*
 * Reads compressed integers and terminated UTF-8 texts out of a MemoryBlock without keeping a
 * position: bytes_read tells the caller how far to advance. The text read first measures with the
 * length scan, then fetches just that span and hands it to DecodeUtf8. An offset equal to the
 * block's length passes the opening checks, so an empty rest is an ordinary result.
 */
#include "reader/metadata/MetadataReads.h"

#include "reader/metadata/MetadataStringDecoder.h"

namespace tarvel::detail {

int32_t PeekCompressedInteger(const MemoryBlock& block, int32_t offset, int32_t& bytes_read) {
  block.CheckBounds(offset, 0);
  const int32_t limit = block.Length() - offset;
  // At most the 4 bytes an encoding can have, made present together.
  const uint8_t* p = block.GetSpan(offset, limit < 4 ? limit : 4).data();
  if (limit > 0) {
    const uint8_t first = p[0];
    if ((first & 0x80) == 0) {
      bytes_read = 1;
      return first;
    }
    // The bytes 0x81 0x02 give 0x01 << 8 | 0x02 = 258. With one byte left, 0x81 matches no branch
    // and ends as the invalid value.
    if ((first & 0xC0) == 0x80 && limit >= 2) {
      bytes_read = 2;
      return static_cast<int32_t>((uint32_t{first} & 0x3F) << 8 | p[1]);
    }
    if ((first & 0xE0) == 0xC0 && limit >= 4) {
      bytes_read = 4;
      return static_cast<int32_t>((uint32_t{first} & 0x1F) << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    }
  }
  bytes_read = 0;
  return kInvalidCompressedInteger;
}

int32_t GetUtf8NullTerminatedLength(const MemoryBlock& block, int32_t offset, int32_t& bytes_read, char terminator) {
  block.CheckBounds(offset, 0);
  const int32_t length = block.Length();
  const auto wanted = static_cast<uint8_t>(terminator);
  // A run at a time: a block read as it is reached is read up to the end.
  int32_t i = offset;
  while (i < length) {
    const std::span<const uint8_t> run = block.GetRun(i);
    for (const uint8_t b : run) {
      // A zero byte ends the text even when another terminator is wanted.
      if (b == 0 || (wanted != 0 && b == wanted)) {
        bytes_read = i - offset + 1;
        return i - offset;
      }
      ++i;
    }
  }
  // No terminator was found, so none is counted and both results are equal.
  bytes_read = length - offset;
  return bytes_read;
}

std::u16string PeekUtf8NullTerminated(const MemoryBlock& block, int32_t offset, std::span<const uint8_t> prefix,
                                      const MetadataStringDecoder& decoder, int32_t& bytes_read, char terminator) {
  const int32_t length = GetUtf8NullTerminatedLength(block, offset, bytes_read, terminator);
  return DecodeUtf8(block.GetSpan(offset, length), prefix, decoder);
}

}  // namespace tarvel::detail

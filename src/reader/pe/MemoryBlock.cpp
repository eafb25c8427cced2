/*
 * Decodes integers, heap references and strings in place from borrowed bytes. Fixed-size reads
 * test their whole range first; variable-length ones test only the starting offset and then stop
 * at length_ themselves. Ranges outside the block and oversized references raise, while a
 * malformed compressed integer is reported through the return value.
 */
#include "reader/pe/MemoryBlock.h"

#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

void MemoryBlock::CheckBounds(int32_t offset, int32_t byte_count) const {
  // Widened to 64 bits so the sum cannot wrap: offset -1 with count 1 gives 4294967296, which
  // exceeds every length, where a 32-bit sum would be 0.
  if (uint64_t{static_cast<uint32_t>(offset)} + static_cast<uint32_t>(byte_count) >
      static_cast<uint64_t>(length_)) {
    Throw::OutOfBounds();
  }
}

std::span<const uint8_t> MemoryBlock::GetSpan(int32_t offset, int32_t count) const {
  CheckBounds(offset, count);
  return {pointer_ + offset, static_cast<size_t>(count)};
}

MemoryBlock MemoryBlock::GetMemoryBlockAt(int32_t offset, int32_t length) const {
  CheckBounds(offset, length);
  return MemoryBlock(pointer_ + offset, length);
}

uint8_t MemoryBlock::PeekByte(int32_t offset) const {
  CheckBounds(offset, 1);
  return pointer_[offset];
}

uint16_t MemoryBlock::PeekUInt16(int32_t offset) const {
  CheckBounds(offset, 2);
  return LoadLittleEndian16(pointer_ + offset);
}

uint32_t MemoryBlock::PeekUInt32(int32_t offset) const {
  CheckBounds(offset, 4);
  return LoadLittleEndian32(pointer_ + offset);
}

uint64_t MemoryBlock::PeekUInt64(int32_t offset) const {
  CheckBounds(offset, 8);
  return LoadLittleEndian64(pointer_ + offset);
}

uint32_t MemoryBlock::PeekTaggedReference(int32_t offset, bool small) const {
  return small ? PeekUInt16(offset) : PeekUInt32(offset);
}

int32_t MemoryBlock::PeekReference(int32_t offset, bool small) const {
  if (small) return PeekUInt16(offset);
  const uint32_t value = PeekUInt32(offset);
  // A row number must fit in 24 bits, the part of a treatment-and-row value below the treatment
  // byte.
  if (value > 0xFFFFFF) Throw::ReferenceOverflow();
  return static_cast<int32_t>(value);
}

int32_t MemoryBlock::PeekHeapReference(int32_t offset, bool small) const {
  if (small) return PeekUInt16(offset);
  const uint32_t value = PeekUInt32(offset);
  // Heap offsets stay below 2^29, so the cast never gives a negative number.
  if (value >= 0x20000000) Throw::ReferenceOverflow();
  return static_cast<int32_t>(value);
}

int32_t MemoryBlock::PeekCompressedInteger(int32_t offset, int32_t& bytes_read) const {
  // A count of 0 lets the offset equal the length; limit is then 0 and the result is the invalid
  // marker, not an exception.
  CheckBounds(offset, 0);
  const int32_t limit = length_ - offset;
  const uint8_t* p = pointer_ + offset;
  if (limit > 0) {
    const uint8_t first = p[0];
    if ((first & 0x80) == 0) {
      bytes_read = 1;
      return first;
    }
    // The top bits of the first byte choose the form. Bytes 81 02 give 1 << 8 | 2 = 258; a form
    // cut off by the end of the block falls through to the failure below.
    if ((first & 0xC0) == 0x80 && limit >= 2) {
      bytes_read = 2;
      return static_cast<int32_t>((uint32_t{first} & 0x3F) << 8 | p[1]);
    }
    // Five bits remain in the first byte, so the largest value is 0x1FFFFFFF. A first byte of 0xE0
    // or more matches no form.
    if ((first & 0xE0) == 0xC0 && limit >= 4) {
      bytes_read = 4;
      return static_cast<int32_t>((uint32_t{first} & 0x1F) << 24 | uint32_t{p[1]} << 16 |
                                  uint32_t{p[2]} << 8 | p[3]);
    }
  }
  bytes_read = 0;
  return kInvalidCompressedInteger;
}

// The length leaves out the terminator and bytes_read counts it: "ab" and a zero byte give 2 and
// 3. If the block ends first, both are the bytes that remain. A terminator of 0 adds no second
// stop byte.
int32_t MemoryBlock::GetUtf8NullTerminatedLength(int32_t offset, int32_t& bytes_read, char terminator) const {
  CheckBounds(offset, 0);
  const auto wanted = static_cast<uint8_t>(terminator);
  for (int32_t i = offset; i < length_; ++i) {
    const uint8_t b = pointer_[i];
    if (b == 0 || (wanted != 0 && b == wanted)) {
      bytes_read = i - offset + 1;
      return i - offset;
    }
  }
  bytes_read = length_ - offset;
  return bytes_read;
}

std::u16string MemoryBlock::PeekUtf8NullTerminated(int32_t offset, std::span<const uint8_t> prefix,
                                                   const MetadataStringDecoder& decoder, int32_t& bytes_read,
                                                   char terminator) const {
  const int32_t length = GetUtf8NullTerminatedLength(offset, bytes_read, terminator);
  return DecodeUtf8(GetSpan(offset, length), prefix, decoder);
}

// The sign gives the order by unsigned byte value. Stored "ab" against "abc" meets its zero byte
// at the third place and returns 0 - 99 = -99.
int32_t MemoryBlock::CompareUtf8NullTerminatedStringWithAsciiString(int32_t offset,
                                                                    std::string_view ascii_text) const {
  CheckBounds(offset, 0);
  int32_t i = offset;
  for (char c : ascii_text) {
    if (i == length_) return -1;  // the stored text is shorter
    const int32_t difference = int32_t{pointer_[i]} - int32_t{static_cast<unsigned char>(c)};
    if (difference != 0) return difference;
    ++i;
  }
  // All of the text matched: equal if the stored string ends here too, otherwise the stored one is
  // longer and sorts after.
  return (i == length_ || pointer_[i] == 0) ? 0 : 1;
}

}  // namespace tarvel

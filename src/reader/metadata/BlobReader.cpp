/*
 * Decodes integers, text and handles by peeking into the block at the cursor, then adding the
 * consumed size to it. The bounds tests sit in the block's own peek and slice calls, so the
 * addition runs only once they have returned. The cursor is the only state that changes, so reads
 * must follow the order of the encoded fields.
 */
#include "reader/metadata/BlobReader.h"

#include "reader/metadata/MetadataReads.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

void BlobReader::SetOffset(int32_t offset) {
  // As unsigned, a negative offset becomes a huge one, so one comparison rejects both ends. An
  // offset equal to the length is allowed and leaves nothing to read.
  if (static_cast<uint32_t>(offset) > static_cast<uint32_t>(block_.Length())) Throw::OutOfBounds();
  offset_ = offset;
}

MemoryBlock BlobReader::GetMemoryBlockAt(int32_t offset, int32_t length) const {
  // The first slice makes the cursor position zero, so a negative `offset` cannot reach bytes
  // already read.
  return block_.GetMemoryBlockAt(offset_, RemainingBytes()).GetMemoryBlockAt(offset, length);
}

uint8_t BlobReader::ReadByte() {
  const uint8_t value = block_.PeekByte(offset_);
  offset_ += 1;
  return value;
}

int16_t BlobReader::ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }

uint16_t BlobReader::ReadUInt16() {
  const uint16_t value = block_.PeekUInt16(offset_);
  offset_ += 2;
  return value;
}

int32_t BlobReader::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

uint32_t BlobReader::ReadUInt32() {
  const uint32_t value = block_.PeekUInt32(offset_);
  offset_ += 4;
  return value;
}

uint64_t BlobReader::ReadUInt64() {
  const uint64_t value = block_.PeekUInt64(offset_);
  offset_ += 8;
  return value;
}

std::vector<uint8_t> BlobReader::ReadBytes(int32_t count) {
  const std::span<const uint8_t> bytes = block_.GetSpan(offset_, count);
  offset_ += count;
  return {bytes.begin(), bytes.end()};
}

std::u16string BlobReader::ReadUtf8NullTerminated() {
  int32_t bytes_read = 0;
  std::u16string text =
      detail::PeekUtf8NullTerminated(block_, offset_, {}, MetadataStringDecoder::DefaultUTF8(), bytes_read);
  offset_ += bytes_read;
  return text;
}

MemoryBlock BlobReader::ReadUtf8NullTerminatedBytes() {
  int32_t bytes_read = 0;
  const int32_t length = detail::GetUtf8NullTerminatedLength(block_, offset_, bytes_read);
  const MemoryBlock text = block_.GetMemoryBlockAt(offset_, length);
  // The view stops before the terminator, while `bytes_read` also covers it.
  offset_ += bytes_read;
  return text;
}

int32_t BlobReader::ReadCompressedIntegerOrInvalid() {
  int32_t bytes_read = 0;
  const int32_t value = detail::PeekCompressedInteger(block_, offset_, bytes_read);
  offset_ += bytes_read;
  return value;
}

EntityHandle BlobReader::ReadTypeHandle() {
  const int32_t value = ReadCompressedIntegerOrInvalid();
  if (value == detail::kInvalidCompressedInteger) return EntityHandle();
  static constexpr TableIndex kTables[] = {TableIndex::TypeDef, TableIndex::TypeRef, TableIndex::TypeSpec};
  // The low two bits choose the table and the rest is the row: 13 is binary 1101, so tag 1
  // (TypeRef) and row 3.
  const auto tag = static_cast<uint32_t>(value) & 3;
  if (tag == 3) return EntityHandle();
  // The row is not masked to 24 bits, as the format's readers do.
  return EntityHandle(static_cast<uint32_t>(TableNumber(kTables[tag])) << 24 | static_cast<uint32_t>(value) >> 2);
}

}  // namespace tarvel

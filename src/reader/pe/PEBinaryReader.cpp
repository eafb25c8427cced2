/*
 * Serves the reads that the inline field readers cannot finish from the buffer, and decodes
 * null-padded names. All reads share one BufferedStream, which holds the current position, so fast
 * and slow paths can alternate freely. The slow field reads test no bounds themselves: the inline
 * callers have already done so.
 */
#include "reader/pe/PEBinaryReader.h"

#include <algorithm>
#include <vector>

#include "reader/pe/MemoryBlock.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

namespace Throw = detail::Throw;

// Section names are nearly always ASCII, which maps to UTF-16 unit by unit.
std::u16string DecodeNullPadded(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  // Only trailing zeros are gone, so 41 00 42 00 keeps its inner zero; an all-zero field is empty
  // here and gives an empty string.
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte < 0x80; })) {
    return std::u16string(bytes.begin(), bytes.end());
  }
  return DecodeUtf8(bytes);
}

namespace {

BufferedStream* BufferOver(Stream& stream, std::optional<BorrowingBufferedStream>& own_buffer) {
  if (BufferedStream* buffered = stream.Backing().buffer) return buffered;
  return &own_buffer.emplace(stream);
}

}  // namespace

// own_buffer_ is declared before stream_, so it is already constructed when BufferOver fills it;
// stream_ may then point into this object.
PEBinaryReader::PEBinaryReader(Stream& stream, int32_t size)
    : stream_(BufferOver(stream, own_buffer_)), start_(stream.Position()), end_(start_ + size) {}

void PEBinaryReader::FailImageTooSmall() { Throw::ImageTooSmall(); }

template <size_t kSize>
std::array<uint8_t, kSize> PEBinaryReader::ReadField() {
  std::array<uint8_t, kSize> bytes{};
  // The failed TakeBuffered moved nothing, so this starts at the field's first byte.
  ReadExactly(*stream_, bytes);
  return bytes;
}

uint8_t PEBinaryReader::ReadByteSlow() { return ReadField<1>()[0]; }
uint16_t PEBinaryReader::ReadUInt16Slow() { return LoadLittleEndian16(ReadField<2>().data()); }
uint32_t PEBinaryReader::ReadUInt32Slow() { return LoadLittleEndian32(ReadField<4>().data()); }
uint64_t PEBinaryReader::ReadUInt64Slow() { return LoadLittleEndian64(ReadField<8>().data()); }

std::u16string PEBinaryReader::ReadNullPaddedUTF8(int32_t count) {
  if (RangeExceeds(Position(), count, end_)) Throw::ImageTooSmallOrContainsInvalidOffsetOrCount();
  if (count == 0) return std::u16string();
  if (const int32_t offset = stream_->TakeBuffered(count); offset >= 0) {
    // Decoded where it lies: a section name costs no allocation of its own.
    return DecodeNullPadded(Buffered().GetSpan(offset, count));
  }
  // Allocated only after the range test, so an oversized count fails first.
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  ReadExactly(*stream_, bytes);
  return DecodeNullPadded(bytes);
}

}  // namespace tarvel

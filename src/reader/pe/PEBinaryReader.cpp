#include "reader/pe/PEBinaryReader.h"

#include <algorithm>
#include <vector>

#include "reader/pe/MemoryBlock.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {
namespace {

// The bytes without the 0x00 bytes at their end, decoded as UTF-8. Section
// names are nearly always ASCII, which maps to UTF-16 unit by unit.
std::u16string DecodeNullPadded(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte < 0x80; })) {
    return std::u16string(bytes.begin(), bytes.end());
  }
  return DecodeUtf8(bytes);
}

}  // namespace

PEBinaryReader::PEBinaryReader(Stream& stream, int32_t size)
    : stream_(&stream), start_(stream.Position()), end_(start_ + size), ahead_start_(start_) {}

void PEBinaryReader::Seek(int32_t offset) {
  if (RangeExceeds(start_, offset, end_)) Throw::ImageTooSmallOrContainsInvalidOffsetOrCount();
  const int64_t target = start_ + static_cast<uint32_t>(offset);
  // Inside the bytes read ahead the stream need not move: it stays at their end.
  if (target >= ahead_start_ && target <= ahead_start_ + ahead_length_) {
    ahead_position_ = static_cast<int32_t>(target - ahead_start_);
    return;
  }
  ahead_start_ = stream_->Seek(target, SeekOrigin::kBegin);
  ahead_length_ = 0;
  ahead_position_ = 0;
}

void PEBinaryReader::CheckFieldBounds(int32_t size) const {
  if (RangeExceeds(Position(), size, end_)) Throw::ImageTooSmall();
}

void PEBinaryReader::ReadAhead() {
  ahead_start_ = Position();
  ahead_position_ = 0;
  ahead_length_ = 0;
  const auto wanted = static_cast<int32_t>(std::min<int64_t>(kReadAheadSize, end_ - ahead_start_));
  if (wanted <= 0) return;
  const int32_t got = stream_->Read(std::span<uint8_t>(ahead_).first(static_cast<size_t>(wanted)));
  if (got < 0 || got > wanted) Throw::UnexpectedStreamEnd();
  ahead_length_ = got;
}

bool PEBinaryReader::TakeAheadRefilled(int32_t size, int32_t& offset) {
  if (ReadAheadRemaining() == 0) ReadAhead();
  if (ReadAheadRemaining() < size) return false;
  offset = ahead_position_;
  ahead_position_ += size;
  return true;
}

void PEBinaryReader::ReadExactly(std::span<uint8_t> destination) {
  if (ReadAheadRemaining() == 0) ReadAhead();
  const auto from_ahead = std::min(static_cast<int32_t>(destination.size()), ReadAheadRemaining());
  if (from_ahead > 0) {
    const std::span<const uint8_t> bytes = Ahead().GetSpan(ahead_position_, from_ahead);
    std::copy(bytes.begin(), bytes.end(), destination.begin());
    ahead_position_ += from_ahead;
  }
  const std::span<uint8_t> rest = destination.subspan(static_cast<size_t>(from_ahead));
  if (!rest.empty()) {
    // The read-ahead came up short (a short stream read): the stream stands
    // at its end, so the rest follows from there and the read-ahead is spent.
    tarvel::ReadExactly(*stream_, rest);
    ahead_start_ = Position() + static_cast<int64_t>(rest.size());
    ahead_length_ = 0;
    ahead_position_ = 0;
  }
}

template <size_t kSize>
std::array<uint8_t, kSize> PEBinaryReader::ReadField() {
  CheckFieldBounds(kSize);
  std::array<uint8_t, kSize> bytes{};
  if (int32_t offset = 0; TakeAheadRefilled(kSize, offset)) {
    const std::span<const uint8_t> field = Ahead().GetSpan(offset, kSize);
    std::copy(field.begin(), field.end(), bytes.begin());
  } else {
    ReadExactly(bytes);
  }
  return bytes;
}

uint8_t PEBinaryReader::ReadByteSlow() { return ReadField<1>()[0]; }
uint16_t PEBinaryReader::ReadUInt16Slow() { return LoadLittleEndian16(ReadField<2>().data()); }
uint32_t PEBinaryReader::ReadUInt32Slow() { return LoadLittleEndian32(ReadField<4>().data()); }
uint64_t PEBinaryReader::ReadUInt64Slow() { return LoadLittleEndian64(ReadField<8>().data()); }

std::u16string PEBinaryReader::ReadNullPaddedUTF8(int32_t count) {
  if (RangeExceeds(Position(), count, end_)) Throw::ImageTooSmallOrContainsInvalidOffsetOrCount();
  if (count == 0) return std::u16string();
  if (int32_t offset = 0; TakeAheadRefilled(count, offset)) {
    // Decoded where it lies: a section name costs no allocation of its own.
    return DecodeNullPadded(Ahead().GetSpan(offset, count));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  ReadExactly(bytes);
  return DecodeNullPadded(bytes);
}

}  // namespace tarvel

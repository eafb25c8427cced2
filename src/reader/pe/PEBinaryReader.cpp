#include "reader/pe/PEBinaryReader.h"

#include <array>
#include <vector>

#include "reader/pe/MemoryBlock.h"
#include "reader/pe/StreamExtensions.h"
#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

PEBinaryReader::PEBinaryReader(Stream& stream, int32_t size)
    : stream_(&stream), start_(stream.Position()), end_(start_ + size), position_(start_) {}

int32_t PEBinaryReader::CurrentOffset() const { return static_cast<int32_t>(position_ - start_); }

void PEBinaryReader::Seek(int32_t offset) {
  if (static_cast<uint64_t>(start_) + static_cast<uint32_t>(offset) > static_cast<uint64_t>(end_)) {
    Throw::ImageTooSmallOrContainsInvalidOffsetOrCount();
  }
  position_ = stream_->Seek(start_ + static_cast<uint32_t>(offset), SeekOrigin::kBegin);
}

void PEBinaryReader::CheckFieldBounds(int32_t size) const {
  if (static_cast<uint64_t>(position_) + static_cast<uint32_t>(size) > static_cast<uint64_t>(end_)) {
    Throw::ImageTooSmall();
  }
}

void PEBinaryReader::ReadExactly(uint8_t* destination, int32_t count) {
  // A short read is rare (a buffer boundary); finish it like a block read.
  const std::span<uint8_t> target(destination, static_cast<size_t>(count));
  const int32_t got = stream_->Read(target);
  if (got < 0 || got > count) Throw::UnexpectedStreamEnd();
  if (got < count) CopyTo(*stream_, target.subspan(static_cast<size_t>(got)));
  position_ += count;
}

uint8_t PEBinaryReader::ReadByte() {
  CheckFieldBounds(1);
  uint8_t value = 0;
  ReadExactly(&value, 1);
  return value;
}

int16_t PEBinaryReader::ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }

uint16_t PEBinaryReader::ReadUInt16() {
  CheckFieldBounds(2);
  std::array<uint8_t, 2> bytes{};
  ReadExactly(bytes.data(), 2);
  return LoadLittleEndian16(bytes.data());
}

int32_t PEBinaryReader::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

uint32_t PEBinaryReader::ReadUInt32() {
  CheckFieldBounds(4);
  std::array<uint8_t, 4> bytes{};
  ReadExactly(bytes.data(), 4);
  return LoadLittleEndian32(bytes.data());
}

uint64_t PEBinaryReader::ReadUInt64() {
  CheckFieldBounds(8);
  std::array<uint8_t, 8> bytes{};
  ReadExactly(bytes.data(), 8);
  return LoadLittleEndian64(bytes.data());
}

std::u16string PEBinaryReader::ReadNullPaddedUTF8(int32_t count) {
  if (static_cast<uint64_t>(position_) + static_cast<uint32_t>(count) > static_cast<uint64_t>(end_)) {
    Throw::ImageTooSmallOrContainsInvalidOffsetOrCount();
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  if (count > 0) ReadExactly(bytes.data(), count);
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return DecodeUtf8(bytes);
}

}  // namespace tarvel

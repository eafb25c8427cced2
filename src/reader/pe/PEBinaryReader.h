#pragma once

// Little-endian field reads through the image's stream, each tested against
// the image's end before it touches the stream.

#include <array>
#include <cassert>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "reader/pe/BufferedStream.h"
#include "reader/pe/MemoryBlock.h"
#include "reader/pe/Stream.h"
#include "reader/pe/Throw.h"

namespace tarvel {

// `bytes` without the 0x00 bytes at their end, decoded as UTF-8.
std::u16string DecodeNullPadded(std::span<const uint8_t> bytes);

// The fields of one structure whose bytes were bounds-tested as a whole, read
// in order as PEBinaryReader reads them: the loads need no test of their own.
class StructureFields {
 public:
  explicit StructureFields(std::span<const uint8_t> bytes) : next_(bytes.data()), left_(bytes.size()) {}
  StructureFields(const StructureFields&) = delete;
  StructureFields& operator=(const StructureFields&) = delete;

  uint8_t ReadByte() { return *Take(1); }
  int16_t ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }
  uint16_t ReadUInt16() { return LoadLittleEndian16(Take(2)); }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
  uint32_t ReadUInt32() { return LoadLittleEndian32(Take(4)); }
  uint64_t ReadUInt64() { return LoadLittleEndian64(Take(8)); }
  std::u16string ReadNullPaddedUTF8(int32_t count) {
    const auto size = static_cast<size_t>(count);
    return DecodeNullPadded({Take(size), size});
  }

  // Bytes of the structure not read yet.
  size_t Left() const noexcept { return left_; }

 private:
  const uint8_t* Take(size_t size) {
    assert(size <= left_ && "a structure's size covers all its fields");
    const uint8_t* bytes = next_;
    next_ += size;
    left_ -= size;
    return bytes;
  }

  const uint8_t* next_;
  size_t left_;
};

class PEBinaryReader {
 public:
  // The image begins at the stream's current position and has `size` bytes.
  // The stream is borrowed and must read and seek (PEHeaders tests that).
  // Fields are read out of the stream's own buffer, or out of one this
  // reader puts over a stream that has none. Each read of the stream takes
  // BufferedStream::kBufferSize bytes ahead of the fields: the headers of a
  // small image (DOS header through the section table, usually the CLI
  // header too) lie in the first of them, so they cost one stream call
  // instead of one a field.
  PEBinaryReader(Stream& stream, int32_t size);
  PEBinaryReader(const PEBinaryReader&) = delete;
  PEBinaryReader& operator=(const PEBinaryReader&) = delete;

  // Offset of the reader's position from the image start.
  int32_t CurrentOffset() const { return static_cast<int32_t>(Position() - start_); }

  // ImageTooSmallOrContainsInvalidOffsetOrCount when the offset (taken as
  // unsigned 32-bit) lies past the image's end; an offset equal to the image
  // size passes.
  void Seek(int32_t offset) {
    if (RangeExceeds(start_, offset, end_)) detail::Throw::ImageTooSmallOrContainsInvalidOffsetOrCount();
    // The stream can seek, and the target lies in the image.
    stream_->BufferedSeek(start_ + static_cast<uint32_t>(offset));
  }

  // Each raises ImageTooSmall when the field runs past the image's end. A
  // field that the buffer holds is decoded here; the rest (a spent or short
  // buffer) take the out-of-line path.
  uint8_t ReadByte() {
    const int32_t offset = TakeBuffered(1);
    return offset >= 0 ? Buffered().PeekByte(offset) : ReadByteSlow();
  }
  int16_t ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }
  uint16_t ReadUInt16() {
    const int32_t offset = TakeBuffered(2);
    return offset >= 0 ? Buffered().PeekUInt16(offset) : ReadUInt16Slow();
  }
  int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
  uint32_t ReadUInt32() {
    const int32_t offset = TakeBuffered(4);
    return offset >= 0 ? Buffered().PeekUInt32(offset) : ReadUInt32Slow();
  }
  uint64_t ReadUInt64() {
    const int32_t offset = TakeBuffered(8);
    return offset >= 0 ? Buffered().PeekUInt64(offset) : ReadUInt64Slow();
  }

  // `count` bytes with the 0x00 bytes at the end dropped, decoded as UTF-8.
  // ImageTooSmallOrContainsInvalidOffsetOrCount when they run past the end.
  std::u16string ReadNullPaddedUTF8(int32_t count);

  // The structure of `size` bytes at the position, read by `decode(fields)`,
  // one body of code for both sources of its fields. When the structure lies
  // inside the image and the buffer holds it, one test stands for all its
  // fields: `fields` is a StructureFields over its bytes. Otherwise `fields`
  // is this reader, each field tested as it is read, so a structure that
  // runs past the image's end fails at the same field, with the same
  // failure, as when it is read field by field.
  template <typename Decode>
  auto ReadStructure(int32_t size, Decode decode) {
    if (!RangeExceeds(Position(), size, end_)) {
      if (const int32_t offset = stream_->TakeBuffered(size); offset >= 0) {
        StructureFields fields(Buffered().GetSpan(offset, size));
        auto structure = decode(fields);
        assert(fields.Left() == 0 && "a structure's size is the sum of its fields");
        return structure;
      }
    }
    [[maybe_unused]] const int64_t start = Position();
    auto structure = decode(*this);
    assert(Position() - start == size && "a structure's size is the sum of its fields");
    return structure;
  }

 private:
  // The stream position the reader stands at.
  int64_t Position() const { return stream_->BufferedPosition(); }

  // After the image-end test: when the buffer holds the next `size` bytes,
  // moves past them and gives their offset in it; else -1, nothing moved.
  int32_t TakeBuffered(int32_t size) {
    CheckFieldBounds(size);
    return stream_->TakeBuffered(size);
  }
  void CheckFieldBounds(int32_t size) const {
    if (RangeExceeds(Position(), size, end_)) FailImageTooSmall();
  }
  [[noreturn]] static void FailImageTooSmall();
  MemoryBlock Buffered() const { return stream_->BufferedBytes(); }

  // The field reads when the buffer does not hold the field: the stream
  // refills its buffer and reads what is still missing.
  uint8_t ReadByteSlow();
  uint16_t ReadUInt16Slow();
  uint32_t ReadUInt32Slow();
  uint64_t ReadUInt64Slow();
  // The next kSize bytes; the bound has been tested.
  template <size_t kSize>
  std::array<uint8_t, kSize> ReadField();

  std::optional<BorrowingBufferedStream> own_buffer_;  // only over a stream without a buffer
  BufferedStream* stream_;
  int64_t start_;
  int64_t end_;
};

}  // namespace tarvel

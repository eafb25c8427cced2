#pragma once

// A stream over an open file with a 4096-byte read buffer. The PE headers are
// read through it in small pieces, so a read or a seek inside the buffered
// range touches no system call.

#include <array>
#include <cstdint>

#include "platform/File.h"
#include "reader/pe/Stream.h"

namespace tarvel {

class FileStream final : public Stream {
 public:
  static constexpr int32_t kBufferSize = 4096;

  // Takes ownership of the open file.
  explicit FileStream(platform::File file);
  ~FileStream() override { Dispose(); }

  bool CanRead() const override { return file_.IsOpen(); }
  // Only a regular file can seek (not a FIFO or a character device). The
  // first call takes the file's status; the first read does not need it.
  bool CanSeek() const override { return file_.IsRegularFile(); }
  // NotSupportedException when the stream cannot seek; IOException from the file.
  int64_t Length() const override;
  int64_t Position() const override;
  // NotSupportedException when the stream cannot seek; IOException for a
  // target before the start.
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int32_t Read(std::span<uint8_t> destination) override;
  int32_t ReadByte() override;
  void Dispose() noexcept override;

  const platform::File* MappableFile() const override { return CanSeek() ? &file_ : nullptr; }

 private:
  // Reads at the logical position directly from the file.
  int32_t ReadFromFile(std::span<uint8_t> destination);

  platform::File file_;
  // Held in the object: the stream is made once per file, its buffer with it.
  std::array<uint8_t, kBufferSize> buffer_;
  int64_t buffer_start_ = 0;   // file position of buffer_[0]
  int32_t read_position_ = 0;  // next byte in the buffer
  int32_t read_length_ = 0;    // valid bytes in the buffer
  static constexpr int64_t kUnknownPosition = -1;
  int64_t file_position_ = 0;  // where the descriptor stands, or kUnknownPosition
};

}  // namespace tarvel

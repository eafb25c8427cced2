#pragma once

// A readable, seekable source of image bytes. The reader reads headers and
// blocks through it; a file stream also lets the block provider map the file.

#include <cstdint>
#include <span>

#include "platform/File.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

using SeekOrigin = platform::SeekOrigin;

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  virtual bool CanRead() const = 0;
  virtual bool CanSeek() const = 0;
  virtual int64_t Length() const = 0;
  virtual int64_t Position() const = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // Reads up to destination.size() bytes (at most INT32_MAX); returns the
  // count read, 0 at the end. May return fewer bytes than asked.
  virtual int32_t Read(std::span<uint8_t> destination) = 0;
  // The next byte, or -1 at the end.
  virtual int32_t ReadByte();
  // Releases what the stream holds; a second call does nothing.
  virtual void Dispose() noexcept = 0;

  // The open file under the stream when the platform can map it, else none.
  virtual const platform::File* MappableFile() const { return nullptr; }
  // The bytes the stream reads, when they are memory that outlives the
  // stream and every reader over it: blocks are then views of them, not
  // copies. An empty block otherwise.
  virtual MemoryBlock BorrowableMemory() const { return MemoryBlock(); }
};

// The argument check of the readers that take a stream: ArgumentNullException
// for "peStream" when it is absent, ArgumentException when it cannot both
// read and seek.
void CheckPEStreamArgument(const Stream* stream);

}  // namespace tarvel

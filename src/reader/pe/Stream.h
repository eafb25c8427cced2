#pragma once

// A readable, seekable source of image bytes. The reader reads headers and
// blocks through it; a file stream also lets the block provider map the file.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "platform/File.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

// Where a seek offset counts from: the beginning, the position or the end.
using SeekOrigin = platform::SeekOrigin;

class BufferedStream;

// A run of a stream's bytes: `size` bytes from stream position `start`.
// Callers name the fields (StreamRange{.start = ..., .size = ...}), as a
// position and a count of two integer types are easily swapped.
struct StreamRange {
  int64_t start = 0;  // the stream position of the first byte
  int32_t size = 0;   // the count of bytes
};

// What backs a stream, as the readers that can use more than reads and
// seeks ask it (Stream::Backing); each part is empty when the stream has
// none. A stream of the caller's own has none of them: it is read through a
// buffer of the reader's and its blocks are copied, never mapped or lent.
struct StreamBacking {
  // The stream's own read buffer (the stream itself): PEBinaryReader decodes
  // header fields in it instead of putting a BorrowingBufferedStream over
  // the stream.
  BufferedStream* buffer = nullptr;
  // The open file the stream reads: the block provider maps large blocks of
  // it, when MappableFile says the platform can, instead of copying them.
  const platform::File* file = nullptr;
  // The bytes the stream reads, when they are memory that the block
  // provider lends views of instead of copying. The stream's maker promises
  // them readable for as long as the stream lives, and no longer; a view
  // lent out of them is valid while they are. That covers a PEReader's
  // blocks and every reader over them: the PEReader holds its stream until
  // it is disposed and destroys its blocks then, and a prefetching reader,
  // which lets its stream go when its constructor returns, copies what it
  // keeps (never lends). A caller of the block provider that keeps a lent
  // block past the stream keeps these bytes alive itself.
  MemoryBlock lendable_memory = {};

  // The file, when the platform can map it (a regular file), else none.
  // The first call on a file takes its status (a system call).
  const platform::File* MappableFile() const { return file != nullptr && file->IsRegularFile() ? file : nullptr; }
};

// A seekable stream of bytes that the PE reader reads an image from.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // Whether the stream can be read.
  virtual bool CanRead() const = 0;
  // Whether the stream can seek; Length and Seek need it.
  virtual bool CanSeek() const = 0;
  // The length in bytes.
  virtual int64_t Length() const = 0;
  // The position of the next read.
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

  // What backs the stream (see StreamBacking): none of it here. Asked
  // without any input or output.
  virtual StreamBacking Backing() noexcept { return {}; }

  // Whether the source may have changed under the bytes read from it since
  // the stream was made: a file cut short below them or written, or a
  // mapped view of it that read pages the file no longer backed (see
  // platform::FileMapping). Asked once the reading is done and the blocks
  // over the stream are released; whatever was concluded from the bytes is
  // then to be dropped. May cost a system call. False for memory.
  virtual bool SourceChanged() const { return false; }
};

// The stream a reader or a provider works through, owned or borrowed.
// Release disposes it unless it is left open, and destroys an owned one;
// destroying a HeldStream that was not released destroys an owned stream
// without disposing it.
class HeldStream {
 public:
  HeldStream() = default;
  // The moved-from one holds nothing.
  HeldStream(HeldStream&& other) noexcept
      : stream_(std::exchange(other.stream_, nullptr)),
        owned_(std::move(other.owned_)),
        leave_open_(other.leave_open_) {}
  // Takes what `other` holds; `other` then holds nothing.
  HeldStream& operator=(HeldStream&& other) noexcept {
    if (this != &other) {
      stream_ = std::exchange(other.stream_, nullptr);
      owned_ = std::move(other.owned_);
      leave_open_ = other.leave_open_;
    }
    return *this;
  }
  ~HeldStream() = default;
  // Released: disposed, then destroyed.
  static HeldStream Owned(std::unique_ptr<Stream> stream) {
    HeldStream held;
    held.stream_ = stream.get();
    held.owned_ = std::move(stream);
    return held;
  }
  // The caller keeps the stream alive. Released: disposed unless `leave_open`.
  static HeldStream Borrowed(Stream* stream, bool leave_open) {
    HeldStream held;
    held.stream_ = stream;
    held.leave_open_ = leave_open;
    return held;
  }

  // The stream, or nullptr.
  Stream* Get() const noexcept { return stream_; }
  // The stream.
  Stream* operator->() const noexcept { return stream_; }
  // Whether the stream is owned (and destroyed on release).
  bool IsOwned() const noexcept { return owned_ != nullptr; }

  // Disposes the stream unless it is left open and drops it, destroying an
  // owned one; a second call does nothing.
  void Release() noexcept {
    Stream* stream = std::exchange(stream_, nullptr);
    if (stream != nullptr && !leave_open_) stream->Dispose();
    owned_.reset();
  }

 private:
  Stream* stream_ = nullptr;
  std::unique_ptr<Stream> owned_;  // set for an owned stream
  bool leave_open_ = false;
};

// The argument check of the readers that take a stream: ArgumentNullException
// for "peStream" when it is absent, ArgumentException when it cannot both
// read and seek.
void CheckPEStreamArgument(const Stream* stream);

}  // namespace tarvel

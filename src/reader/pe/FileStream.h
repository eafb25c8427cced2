#pragma once

// A stream over an open file, read through the image's one buffer.

#include <cstdint>

#include "platform/File.h"
#include "platform/FileMapping.h"
#include "reader/pe/BufferedStream.h"

namespace tarvel {

// A buffered stream over an open file, for PEReader.
class FileStream final : public BufferedStream {
 public:
  // Takes ownership of the open file.
  explicit FileStream(platform::File file);
  ~FileStream() override { Dispose(); }

  // True while the file is open.
  bool CanRead() const override { return file_.IsOpen(); }
  // Only a regular file can seek (not a FIFO or a character device). The
  // first call takes the file's status; the first read does not need it.
  bool CanSeek() const override { return file_.IsRegularFile(); }
  // NotSupportedException when the stream cannot seek; IOException from the file.
  int64_t Length() const override;
  // Closes the file.
  void Dispose() noexcept override;

  // The stream's buffer and, while it is open, the file, which the block
  // provider maps when it is a regular file.
  StreamBacking Backing() noexcept override {
    return StreamBacking{.buffer = this, .file = file_.IsOpen() ? &file_ : nullptr};
  }
  // The file tested once more (File::ChangedSinceRead), and the views
  // mapped on this thread since the stream was made. A closed stream tells
  // only the views.
  bool SourceChanged() const override;

 protected:
  // Reads at `position` into `destination`; the count read.
  int32_t ReadSource(int64_t position, std::span<uint8_t> destination) override;

 private:
  platform::File file_;
  static constexpr int64_t kUnknownPosition = -1;
  int64_t file_position_ = 0;      // where the descriptor stands, or kUnknownPosition
  uint64_t spoiled_views_before_;  // platform::MappedViewsSpoiledOnThisThread at construction
};

}  // namespace tarvel

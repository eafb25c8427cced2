#include "reader/pe/FileStream.h"

#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

FileStream::FileStream(platform::File file)
    : BufferedStream(file.Position()),
      file_(std::move(file)),
      file_position_(BufferedPosition()),
      spoiled_views_before_(platform::MappedViewsSpoiledOnThisThread()) {}

bool FileStream::SourceChanged() const {
  if (platform::MappedViewsSpoiledOnThisThread() != spoiled_views_before_) return true;
  return file_.IsOpen() && file_.ChangedSinceRead();
}

int64_t FileStream::Length() const {
  if (!CanSeek()) Throw::SeekNotSupported();
  return file_.Length();
}

int32_t FileStream::ReadSource(int64_t position, std::span<uint8_t> destination) {
  // Only a seek moves the stream's position away from the file's, and only a
  // file that can seek is ever sought: there one positioned read does what
  // a seek and a read would. The file's own position is not known after it.
  if (file_position_ != position) {
    file_position_ = kUnknownPosition;
    return file_.ReadAt(position, destination);
  }
  const int32_t got = file_.Read(destination);
  file_position_ += got;
  return got;
}

void FileStream::Dispose() noexcept {
  file_.Close();
  DropBuffer();
}

}  // namespace tarvel

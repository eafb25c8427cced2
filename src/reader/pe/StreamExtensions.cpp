/*
 * Sizes an image and copies byte ranges out of a stream. ReadMemoryBlockNoLock seeks to the range
 * and has ReadExactly fill a new block; a short read falls through to CopyTo, which loops until
 * the rest has arrived or raises. A block that was filled is then reported to the hook, when one
 * is set and the stream has a mappable file.
 */
#include "reader/pe/StreamExtensions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "reader/pe/BlockTestHook.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

using detail::NativeHeapMemoryBlock;

namespace {

BlockCopiedHook g_block_copied_hook = nullptr;

}  // namespace

void SetBlockCopiedHook(BlockCopiedHook hook) noexcept { g_block_copied_hook = hook; }

int32_t GetAndValidateSize(Stream& stream, int32_t size, std::string_view parameter_name) {
  const int64_t remaining = stream.Length() - stream.Position();
  // With length 100 and position 110, remaining is -10, so even a size of 0 is refused here and
  // the cast below sees no negative value.
  if (size < 0 || size > remaining) Throw::ArgumentOutOfRange("size");
  if (size != 0) return size;
  if (remaining > INT32_MAX) {
    Throw::InvalidArgument(kImageTooLargeMessage, ParameterName(parameter_name));
  }
  return static_cast<int32_t>(remaining);
}

void CopyTo(Stream& stream, std::span<uint8_t> destination) {
  const size_t buffer_size = std::min(destination.size(), size_t{kCopyBufferSize});
  std::vector<uint8_t> buffer(buffer_size);
  size_t done = 0;
  while (done < destination.size()) {
    const size_t asked = std::min(destination.size() - done, buffer_size);
    const int32_t got = stream.Read({buffer.data(), asked});
    // A count of 0 would loop forever, and one above `asked` would make memcpy read past the
    // buffer.
    if (got <= 0 || static_cast<size_t>(got) > asked) Throw::UnexpectedStreamEnd();
    std::memcpy(destination.data() + done, buffer.data(), static_cast<size_t>(got));
    done += static_cast<size_t>(got);
  }
}

void ReadExactly(Stream& stream, std::span<uint8_t> destination) {
  const int32_t got = stream.Read(destination);
  // A count of 0 passes: CopyTo reads again and raises if the stream still gives nothing.
  if (got < 0 || static_cast<size_t>(got) > destination.size()) Throw::UnexpectedStreamEnd();
  if (static_cast<size_t>(got) < destination.size()) CopyTo(stream, destination.subspan(static_cast<size_t>(got)));
}

std::unique_ptr<NativeHeapMemoryBlock> ReadMemoryBlockNoLock(Stream& stream, StreamRange range) {
  auto block = std::make_unique<NativeHeapMemoryBlock>(range.size);
  const std::span<uint8_t> destination(block->MutablePointer(), static_cast<size_t>(range.size));
  stream.Seek(range.start, SeekOrigin::kBegin);
  ReadExactly(stream, destination);
  detail::NoteBlockCopied(stream);
  return block;
}

void detail::NoteBlockCopied(Stream& stream) {
  // The hook is tested first because MappableFile may cost a system call.
  if (g_block_copied_hook != nullptr) {
    if (const platform::File* file = stream.Backing().MappableFile()) g_block_copied_hook(*file);
  }
}

}  // namespace tarvel

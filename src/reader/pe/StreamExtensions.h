#pragma once

// Stream routines shared by the block providers and the PE reader.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "reader/pe/AbstractMemoryBlock.h"
#include "reader/pe/Stream.h"
#include "reader/pe/Throw.h"

namespace tarvel {

// Size of the buffer CopyTo reads through.
inline constexpr int32_t kCopyBufferSize = 81920;

// The image size: `size` when not 0, else what remains from the stream's
// position to its end. ArgumentOutOfRangeException for "size" when size is
// negative or beyond what remains; ArgumentException "Stream length minus
// starting position is too large to hold a PEImage." for `parameter_name`
// when size is 0 and more than INT32_MAX bytes remain.
int32_t GetAndValidateSize(Stream& stream, int32_t size, std::string_view parameter_name);

// Reads exactly destination.size() bytes; IOException "Unexpected stream
// end." when the stream ends first or misreports a read.
void CopyTo(Stream& stream, std::span<uint8_t> destination);

// Fills the destination with one read where the stream gives all of it;
// CopyTo reads what a short read left. The same failure as CopyTo.
void ReadExactly(Stream& stream, std::span<uint8_t> destination);

// A block holding the range's bytes, filled with one read where the stream
// allows it. The caller holds the provider's guard or owns the stream alone.
// On failure nothing stays allocated.
std::unique_ptr<detail::NativeHeapMemoryBlock> ReadMemoryBlockNoLock(Stream& stream, StreamRange range);

namespace detail {
// Tells the test seam of BlockTestHook.h that bytes were just copied out of
// the stream's file; nothing for a stream over no file, or without a seam.
void NoteBlockCopied(Stream& stream);
}  // namespace detail

}  // namespace tarvel

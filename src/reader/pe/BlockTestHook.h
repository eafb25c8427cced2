#pragma once

// A seam for tests: a function called after each block of an image is
// copied out of a file, before the reader reads the copy, so that a test
// program can change the file between the copy and the test that the file
// is still as it was read. The tool never sets it; nothing a user controls
// reaches it.

#include <cstdint>

#include "platform/File.h"

namespace tarvel {

using BlockCopiedHook = void (*)(const platform::File& file);

// nullptr removes the hook. Not synchronised: set it before any block is read.
void SetBlockCopiedHook(BlockCopiedHook hook) noexcept;

// Copies every block of a file above `threshold` bytes that is not mapped
// lazily, in chunks of 1 << `chunk_shift` bytes, and sets the bytes of a
// chunk not read yet to 0xCC, so that a test sees whether a read reached
// bytes it never made present (an AddressSanitizer build stops at such a
// read in any case). Blocks are then copied lazily from any file, whatever
// its first read found. Without the call, the tool's own sizes
// (StreamMemoryBlockProvider::kLazyCopyThreshold, kLazyChunkSize) hold.
// Not synchronised: set it before any block is read.
void SetLazyCopyForTests(int32_t threshold, unsigned chunk_shift) noexcept;
// Back to the tool's own sizes, unread bytes left as they are.
void ResetLazyCopyForTests() noexcept;

// Maps every block of a file above `threshold` bytes where blocks are
// copied lazily (the tool's own is
// StreamMemoryBlockProvider::kLazyMemoryMapThreshold, which that value
// restores), so that tests of mapped blocks need no files of the tool's
// size. Not synchronised: set it before any block is read.
void SetMemoryMapThresholdForTests(int32_t threshold) noexcept;
// The threshold those tests set: a block just above it is quick to write.
inline constexpr int32_t kMemoryMapThresholdForTests = 1048576;

}  // namespace tarvel

#pragma once

// A seam for tests: a function called after each block of an image is
// copied out of a file, before the reader reads the copy, so that a test
// program can change the file between the copy and the test that the file
// is still as it was read. The tool never sets it; nothing a user controls
// reaches it.

#include "platform/File.h"

namespace tarvel {

using BlockCopiedHook = void (*)(const platform::File& file);

// nullptr removes the hook. Not synchronised: set it before any block is read.
void SetBlockCopiedHook(BlockCopiedHook hook) noexcept;

}  // namespace tarvel

#pragma once

// A seam for tests: a cap on the bytes each read of a file asks the system
// for, so that a test program can run the tool over reads that return fewer
// bytes than asked, as a FUSE or network file system may. The tool never
// sets it; nothing a user controls reaches it.

#include <cstddef>

namespace tarvel::platform {

// Each File::Read and File::ReadAt asks for at most `limit` bytes; 0
// removes the cap. Not synchronised: set it before any file is read.
void SetReadSizeLimit(size_t limit) noexcept;

}  // namespace tarvel::platform

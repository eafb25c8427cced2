#pragma once

// A seam for tests: a function called after each view of a file is mapped
// and before it is handed out, so that a test program can change the file
// between the mapping and the first read. The tool never sets it; nothing a
// user controls reaches it.

#include "platform/File.h"

namespace tarvel::platform {

using ViewMappedHook = void (*)(const File& file);

// nullptr removes the hook. Not synchronised: set it before any view is made.
void SetViewMappedHook(ViewMappedHook hook) noexcept;

}  // namespace tarvel::platform

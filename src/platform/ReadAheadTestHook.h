#pragma once

// Seams for tests of the read-ahead: hints on from the first file, whatever
// the reads find, and a function called after each file is hinted. The tool
// never sets them; nothing a user controls reaches them. Not synchronised:
// set them before a scan starts. Windows hints nothing, and calls neither.

#include "platform/NativeString.h"

namespace tarvel::platform {

void SetReadAheadAlwaysOn(bool always_on) noexcept;

// Called with the name of each file hinted, relative to the folder whose
// handle is given; nullptr removes it.
using FileHintedHook = void (*)(intptr_t folder_handle, NativeStringView name);
void SetFileHintedHook(FileHintedHook hook) noexcept;

}  // namespace tarvel::platform

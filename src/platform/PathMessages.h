#pragma once

// The messages of the failures that name a path, for both ports. The path
// is shown as ToShownPath gives it. The texts are output, compared by tests
// byte for byte: keep them exactly as they are.

#include <string>

#include "platform/NativeString.h"

namespace tarvel::platform {

// "Could not find file '<path>'."
std::string FileNotFoundMessage(NativeStringView path);
// "Could not find a part of the path '<path>'."
std::string PathPartNotFoundMessage(NativeStringView path);
// "Access to the path '<path>' is denied."
std::string AccessDeniedMessage(NativeStringView path);
// "The process cannot access the file '<path>' because it is being used by another process."
std::string FileInUseMessage(NativeStringView path);
// "<system text> : '<path>'", for the other failures of an operation on a path.
std::string SystemErrorMessage(std::string system_text, NativeStringView path);

}  // namespace tarvel::platform

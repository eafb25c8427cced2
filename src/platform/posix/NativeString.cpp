#include "platform/NativeString.h"

#include "base/Text.h"

namespace tarvel::platform {

// POSIX names are bytes; the console takes them as they stand.
std::string ToDisplayText(NativeStringView text) { return std::string(text); }

std::string ToShownPath(NativeStringView path) { return ReplaceControlCharacters(std::string(path)); }

NativeString FromDisplayText(std::string_view text) { return NativeString(text); }

}  // namespace tarvel::platform

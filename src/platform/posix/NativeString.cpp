#include "platform/NativeString.h"

namespace tarvel::platform {

// POSIX names are bytes; the console takes them as they stand.
std::string ToDisplayText(NativeStringView text) { return std::string(text); }

void AppendDisplayText(std::string& out, NativeStringView text) { out += text; }

NativeString FromDisplayText(std::string_view text) { return NativeString(text); }

}  // namespace tarvel::platform

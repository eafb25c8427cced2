#pragma once

// Native path strings: bytes on POSIX, UTF-16 on Windows. The only #ifdef in
// a platform header picks the character type.

#include <string>
#include <string_view>

namespace tarvel::platform {

#ifdef _WIN32
// A character of a native path: a UTF-16 code unit on Windows.
using NativeChar = wchar_t;
#else
// A character of a native path: a byte on POSIX.
using NativeChar = char;
#endif
// A native path or name (see NativeChar).
using NativeString = std::basic_string<NativeChar>;
// A view of a native path or name.
using NativeStringView = std::basic_string_view<NativeChar>;

// The text the console and failure messages carry for a native string:
// the bytes unchanged on POSIX, WTF-8 (UTF-8 that keeps lone surrogates) on
// Windows, so that nothing of a path is lost on the way to the console.
std::string ToDisplayText(NativeStringView text);
// Appends ToDisplayText(text) to `out`.
void AppendDisplayText(std::string& out, NativeStringView text);

// A path as report lines and messages show it: ToDisplayText with each
// control character (U+0000 to U+001F and U+007F) as "?", so that a name
// cannot break a line or forge one. Every other byte stays as it is,
// invalid UTF-8 included.
std::string ToShownPath(NativeStringView path);
// Appends ToShownPath(path) to `out`, for a line built in a buffer that is
// reused.
void AppendShownPath(std::string& out, NativeStringView path);

// The inverse of ToDisplayText; used for literals and tests.
NativeString FromDisplayText(std::string_view text);

}  // namespace tarvel::platform

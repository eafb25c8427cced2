#pragma once

// Path rules of the platform. POSIX: '/' is the only separator, a '\' is an
// ordinary character of a name. Windows: '\' and '/' are both separators.

#include "platform/NativeString.h"

namespace tarvel::platform {

// The separator put between two parts when joining.
NativeChar PreferredSeparator() noexcept;

// True for a separator of the platform's path rules (see above).
bool IsDirectorySeparator(NativeChar c) noexcept;

// Absolute against the current folder and normalised by the platform's rules
// (POSIX: "." and ".." segments and repeated separators removed lexically; a
// trailing separator is kept). Raises IOException when the current folder
// cannot be read.
NativeString GetFullPath(NativeStringView path);

// The existence tests; any failure while testing answers false.
// FileExists: false for an empty path, and for a normalised path that ends
// with a separator. DirectoryExists drops a trailing separator first.
bool FileExists(NativeStringView path);
// See FileExists.
bool DirectoryExists(NativeStringView path);

// Puts a separator between the parts only when neither the end of `first`
// nor the start of `second` is one; an empty part is left out.
NativeString JoinPath(NativeStringView first, NativeStringView second);
// JoinPath in place: `path` becomes JoinPath(path, part).
void AppendPath(NativeString& path, NativeStringView part);

// A path's root form without trailing separators, keeping the root itself
// ("/" on POSIX, "C:\" on Windows).
NativeString TrimTrailingSeparators(NativeStringView path);

}  // namespace tarvel::platform

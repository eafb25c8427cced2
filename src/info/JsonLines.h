#pragma once

// The JSON Lines that tarvel-info writes: one object per file, UTF-8, ended
// by LF.

#include <string>
#include <string_view>

#include "tarvel/base/Exceptions.h"
#include "tarvel/inspect/AssemblyDescription.h"

namespace tarvel::info {

// `bytes` with each byte that does not begin or continue a well-formed
// UTF-8 sequence (Unicode's Table 3-7: no overlong forms, no surrogates,
// nothing above U+10FFFF) replaced by U+FFFD, one for each such byte.
std::string ReplaceInvalidUtf8(std::string_view bytes);

// The object for a file that was read: "path" (and "path_hex" when the path
// is not valid UTF-8) and the description's fields, then LF.
std::string DescriptionLine(std::string_view path, const AssemblyDescription& description);

// The object for a path that could not be read: "path" (and "path_hex") and
// "error", the failure's kind and message ("IOException: Unexpected stream
// end."), then LF.
std::string ErrorLine(std::string_view path, const Exception& failure);

// The two above appended to `line`, whose storage a caller that writes many
// lines reuses.
void AppendDescriptionLine(std::string& line, std::string_view path, const AssemblyDescription& description);
void AppendErrorLine(std::string& line, std::string_view path, const Exception& failure);

}  // namespace tarvel::info

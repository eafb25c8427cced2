#pragma once

#include <string>

#include "app/Inspector.h"
#include "inspect/TargetFramework.h"

namespace tarvel::app {

// The tool's inspection of one file: true for an assembly, with its report
// text in `report`; false, with `report` empty, otherwise. A malformed image
// (any failure that FileFaults names) is reported on standard error as the
// path (control characters shown as "?"), ": " and the message, and gives
// false. Failures to open or read the file are raised
// (FileNotFoundException, UnauthorizedAccessException, IOException, ...);
// so is IOException "Unexpected stream end." for a file that begins like an
// image and was cut short while its headers or metadata block were read,
// mapped or copied, or was found shorter than the bytes read from it, or
// written, once they were read: whatever the reader made of it is dropped.
bool ReadMetadata(const FileToInspect& file, FrameworkCache& cache, std::string& report);

}  // namespace tarvel::app

#pragma once

#include <functional>
#include <string>

#include "platform/Folder.h"
#include "platform/NativeString.h"

namespace tarvel::app {

// One file to inspect: its path as the report shows it and, in a folder
// scan, the open folder it was listed in and its name there, so that it is
// opened relative to that folder (file mode has no folder).
struct FileToInspect {
  const platform::NativeString& path;
  const platform::Folder* folder = nullptr;
  platform::NativeStringView name;
};

// Inspects one file: true for an assembly, whose report text in UTF-8
// (".NET Core 8.0, v1.0.0.0") then replaces what `report` held; false when
// the file is no assembly. `report` is the caller's, kept from file to file
// so that its storage is reused. The inspector writes the line for a
// malformed image to standard error itself; any other failure it raises.
using Inspector = std::function<bool(const FileToInspect& file, std::string& report)>;

}  // namespace tarvel::app

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/NativeString.h"

namespace tarvel::app {

// Inspects one file: the report text in UTF-8 (".NET Core 8.0, v1.0.0.0"),
// or nothing when the file is no assembly. It writes the line for a
// malformed image to standard error itself; any other failure it raises.
using Inspector = std::function<std::optional<std::string>(const platform::NativeString& path)>;

}  // namespace tarvel::app

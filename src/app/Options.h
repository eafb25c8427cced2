#pragma once

#include <optional>
#include <vector>

#include "platform/NativeString.h"

namespace tarvel::app {

// The parsed command line: "-d", "-h", "-r" wherever they stand, and the
// first other argument as the path, unchanged (an empty one included).
struct Options {
  explicit Options(const std::vector<platform::NativeString>& arguments);

  std::optional<platform::NativeString> Path;
  bool Debug = false;
  bool Help = false;
  bool Recursive = false;
};

}  // namespace tarvel::app

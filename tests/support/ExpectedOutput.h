#pragma once

// The tool's fixed texts as the tests expect them, written here once and
// never taken from the product's own constants.

#include <string_view>

namespace tarvel::testing {

inline constexpr std::string_view kExpectedUsage =
    "Usage: Tarvel [-d][-r] path\r\n\r\n-d      Output debug messages.\r\n-h      Display usage.\r\n"
    "-r      Recursive to sub-folders.\r\npath    File or Folder.\r\n";

}  // namespace tarvel::testing

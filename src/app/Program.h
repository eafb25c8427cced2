#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/Inspector.h"
#include "base/Exceptions.h"
#include "platform/NativeString.h"

namespace tarvel::app {

class Program {
 public:
  static constexpr int32_t kExitSuccess = 0;
  static constexpr int32_t kExitNoPath = -1;
  static constexpr int32_t kExitPathNotFound = -2;
  static constexpr int32_t kExitFailure = std::numeric_limits<int32_t>::min();

  static constexpr std::string_view kUsage =
      "Usage: Tarvel [-d][-r] path\r\n"
      "\r\n"
      "-d      Output debug messages.\r\n"
      "-h      Display usage.\r\n"
      "-r      Recursive to sub-folders.\r\n"
      "path    File or Folder.\r\n";

  // Runs the tool: help, the argument errors, file mode or folder mode.
  // Returns 0, or kExitFailure once the top-level handler has written the
  // failure to standard error; help and argument errors end the process in
  // DisplayUsage. Never raises.
  static int32_t Main(const std::vector<platform::NativeString>& arguments, const Inspector& inspector) noexcept;

  // Writes the error line for `code` (none for 0) and the usage text to
  // standard output, then ends the process with `code`. Raises IOException
  // when standard output cannot be written.
  [[noreturn]] static void DisplayUsage(int32_t code);

  // The top-level failure description, without the final line end: the
  // kind's name, ": " and the message; then, when the failure arose while
  // one file was inspected, "   while inspecting '" and `failing_file` (its
  // absolute path, control characters shown as report lines show them) and
  // "'"; then where it was raised. Lines end with CR LF.
  static std::string DescribeFailure(const Exception& failure, platform::NativeStringView failing_file = {});
  static std::string DescribeFailure(const std::exception& failure, platform::NativeStringView failing_file = {});
  static std::string DescribeUnknownFailure(platform::NativeStringView failing_file = {});
};

}  // namespace tarvel::app

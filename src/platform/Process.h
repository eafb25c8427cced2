#pragma once

#include <cstdint>
#include <vector>

#include "platform/NativeString.h"

namespace tarvel::platform {

// The process exit status for one of the program's exit codes. POSIX keeps
// 8 bits: -1 and -2 become 255 and 254, and -2147483648, which would become
// 0 (success), becomes 1. Windows keeps all 32 bits.
int ToProcessExitStatus(int32_t code) noexcept;

// Ends the process with the code after the exit notifications have run.
[[noreturn]] void ExitProcess(int32_t code);

// Raises the soft limit of open files as far as the hard limit and the
// kernel allow; a limit that cannot be raised stands. For a program's
// start-up: nothing else in the library changes a limit. Does nothing on
// Windows, which has no such limit.
void RaiseOpenFileLimit() noexcept;

// A program's main function: the arguments in native form, the exit code.
using MainFunction = int32_t (*)(const std::vector<NativeString>& arguments);

// The process entry: takes the command-line arguments (without the program's
// own name) in native form, calls `main`, and returns the exit status for its
// code. On Windows the arguments come from the wide command line.
int RunMain(int argc, char** argv, MainFunction main);

}  // namespace tarvel::platform

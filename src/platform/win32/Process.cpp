#include "platform/Process.h"

#include <cstdlib>

#include "platform/Console.h"
#include "platform/win32/Win32.h"

#include <shellapi.h>

namespace tarvel::platform {

// Windows keeps all 32 bits of an exit code.
int ToProcessExitStatus(int32_t code) noexcept { return code; }

// std::exit runs the exit notifications, then ends the process with the code.
void ExitProcess(int32_t code) { std::exit(ToProcessExitStatus(code)); }

void RaiseOpenFileLimit() noexcept {}

int RunMain(int /*argc*/, char** /*argv*/, MainFunction main) {
  // The narrow arguments went through the ANSI code page and may have lost
  // characters; the wide command line has them all.
  std::vector<NativeString> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) {
    // Running on with no arguments would answer "no path" for a failure.
    ConsoleWriteLine(ConsoleStream::kError, win32::SystemMessage(GetLastError()));
    return ToProcessExitStatus(INT32_MIN);
  }
  for (int i = 1; i < count; ++i) arguments.emplace_back(words[i]);
  LocalFree(words);
  return ToProcessExitStatus(main(arguments));
}

}  // namespace tarvel::platform

#include "platform/Process.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarvel::platform {

int ToProcessExitStatus(int32_t code) noexcept {
  // Only the low 8 bits reach the parent; the top-level failure code would
  // read as success there.
  if (code == std::numeric_limits<int32_t>::min()) return 1;
  return static_cast<int>(static_cast<uint32_t>(code) & 0xFFu);
}

void ExitProcess(int32_t code) {
  std::fflush(nullptr);
  std::exit(ToProcessExitStatus(code));
}

int RunMain(int argc, char** argv, MainFunction main) {
  // A closed pipe on a standard stream must not end the run; the console
  // drops such writes (EPIPE) instead. A write past the file-size limit
  // (ulimit -f) must not kill the process either, halfway through a line:
  // it fails with EFBIG and ends the run with a description.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);

  std::vector<NativeString> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return ToProcessExitStatus(main(arguments));
}

}  // namespace tarvel::platform

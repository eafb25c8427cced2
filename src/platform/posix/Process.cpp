#include "platform/Process.h"

#include <signal.h>
#include <sys/resource.h>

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

void RaiseOpenFileLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // The hard limit may exceed what the kernel allows (fs.nr_open); the
  // current soft limit then stands.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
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

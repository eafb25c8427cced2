// Runs a command and records its peak resident set size and page faults, so
// the benchmark needs no /usr/bin/time.
// Usage: tarvel_peak_rss REPORT_FILE COMMAND [ARG...]
// The child's streams are passed through; REPORT_FILE receives one line,
// "<peak RSS in KiB> <exit status> <minor faults> <major faults> <user
// seconds> <system seconds>" (the exit status is 128 + signal number when
// killed).
// Exits with the child's status. Linux only.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tarvel_peak_rss REPORT_FILE COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "exec %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "wait: %s\n", std::strerror(errno));
      return 2;
    }
  }
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::fprintf(stderr, "open %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  std::fprintf(report, "%ld %d %ld %ld %.6f %.6f\n", usage.ru_maxrss, exit_status, usage.ru_minflt, usage.ru_majflt,
               seconds(usage.ru_utime), seconds(usage.ru_stime));
  std::fclose(report);
  return exit_status;
}

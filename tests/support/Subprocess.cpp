/*
 * Starts a program with fork and execv, collects what it writes to standard output and standard
 * error, and reports how it ended. Descriptors, output targets and argv are prepared before the
 * fork; the child then rewires its descriptors, applies its limits and calls execv. The parent
 * drops its copies of the writing ends, polls both pipes until each reports end of file or the
 * deadline passes, and then reaps the child. A file target is read back only after that.
 */
#include "support/Subprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tarvel::testing {

namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

// Close-on-exec is set as the pipe is made, so the program run by execv keeps just the copies dup2
// makes, which do not carry that flag.
Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return {fds[0], fds[1]};
}

// Storing -1 makes a second call harmless and marks the end as finished for the polling loop.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

[[noreturn]] void ThrowSystemError(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The writing end of a TCP loopback connection that its reader has already
// reset: the reader set SO_LINGER to 0 and closed, which sends RST.
int MakeResetSocket() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) ThrowSystemError("socket");
  // The port stays 0, so bind picks a free one and getsockname writes it into the address that
  // connect uses.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  sockaddr* generic = reinterpret_cast<sockaddr*>(&address);
  if (::bind(listener, generic, length) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, generic, &length) != 0) {
    ThrowSystemError("bind");
  }
  const int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can do both sides: the kernel completes the connection into the listen backlog
  // before accept is called.
  if (writer < 0 || ::connect(writer, generic, length) != 0) ThrowSystemError("connect");
  const int reader = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (reader < 0) ThrowSystemError("accept");
  const linger reset{1, 0};
  ::setsockopt(reader, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(reader);
  ::close(listener);
  // The reset reaches the writer before it is handed on: a read sees it.
  pollfd hung_up{writer, POLLIN, 0};
  ::poll(&hung_up, 1, 5000);
  return writer;
}

// A regular file in the temporary folder, already removed from it.
int MakeOutputFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/tarvel-output.XXXXXX";
  // mkostemp overwrites the six X characters in place, hence the mutable path. The unlinked file
  // lives on until its last descriptor is closed.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) ThrowSystemError("mkostemp");
  ::unlink(path.c_str());
  return fd;
}

// The monotonic clock keeps a change of the system time from moving a deadline. 2 s and
// 345'678'901 ns give 2345.
int64_t NowMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* executable, char* const* argv, const ProcessOptions& options,
                             const Pipe& output, const Pipe& error, int output_target) {
  // Standard input first, so that its open cannot land on a descriptor
  // closed on purpose below.
  const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
  // The pipe for standard output exists for every target. Where it is not used, its writing end
  // disappears at execv and the parent simply reads end of file from it.
  switch (options.output) {
    case OutputTarget::kCapture:
      ::dup2(output.write_end, STDOUT_FILENO);
      break;
    case OutputTarget::kMerged:
      ::dup2(error.write_end, STDOUT_FILENO);
      break;
    case OutputTarget::kClosedPipe:
      ::dup2(output.write_end, STDOUT_FILENO);
      break;
    case OutputTarget::kNonBlockingPipe:
      ::dup2(output.write_end, STDOUT_FILENO);
      ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
      break;
    case OutputTarget::kClosed:
      ::close(STDOUT_FILENO);
      break;
    case OutputTarget::kDevFull:
    case OutputTarget::kResetSocket:
    case OutputTarget::kFile:
      ::dup2(output_target, STDOUT_FILENO);
      break;
  }
  ::dup2(error.write_end, STDERR_FILENO);
  // The child starts with the default action for SIGPIPE, as from a shell.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  // A failed setup step ends the child with 126, a failed execv with 127. _exit skips the exit
  // handlers and stdio buffers copied from the parent.
  if (options.file_size_limit) {
    rlimit limit{*options.file_size_limit, *options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  // Comes before execv, so a relative executable path is looked up from the new folder.
  if (options.working_directory && ::chdir(options.working_directory->c_str()) != 0) ::_exit(126);
  // Set after the descriptors are in place, because dup2 refuses a target number at or above the
  // limit.
  if (options.open_file_limit) {
    rlimit limit{*options.open_file_limit, *options.open_file_limit};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
  }
  ::execv(executable, argv);
  ::_exit(127);
}

}  // namespace

ProcessResult RunProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  // All strings are stored before any pointer is taken, since a growing vector would move them.
  // This is done before the fork because allocating is not async-signal-safe.
  std::vector<std::string> argument_storage;
  argument_storage.push_back(executable);
  argument_storage.insert(argument_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argument_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Pipe output = MakePipe();
  Pipe error = MakePipe();
  // The descriptor that becomes standard output, for the targets other
  // than pipes.
  int output_target = -1;
  if (options.output == OutputTarget::kDevFull) output_target = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (options.output == OutputTarget::kResetSocket) output_target = MakeResetSocket();
  if (options.output == OutputTarget::kFile) output_target = MakeOutputFile();
  // Closed before the fork, so there is no reader from the child's first write on.
  if (options.output == OutputTarget::kClosedPipe) CloseIfOpen(output.read_end);
  if (options.error_closed_pipe) CloseIfOpen(error.read_end);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) StartChild(executable.c_str(), argv.data(), options, output, error, output_target);

  // While the parent held a writing end, read would never report end of file and the loop would
  // run to the deadline.
  CloseIfOpen(output.write_end);
  CloseIfOpen(error.write_end);
  // A file target stays open here, because its contents are read back through this descriptor.
  if (options.output != OutputTarget::kFile) CloseIfOpen(output_target);

  ProcessResult result;
  const int64_t deadline = NowMilliseconds() + int64_t{options.timeout_seconds} * 1000;
  // Runs until both reading ends are -1. Reading the two pipes side by side keeps the child from
  // blocking on one full pipe while the parent waits on the other.
  while (output.read_end >= 0 || error.read_end >= 0) {
    const int64_t remaining = deadline - NowMilliseconds();
    if (remaining <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll skips a negative descriptor and leaves its revents at 0, so a finished pipe needs no
    // special case.
    pollfd fds[2] = {{output.read_end, POLLIN, 0}, {error.read_end, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(remaining)) < 0) {
      // An interrupted wait starts over with the remaining time worked out afresh.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    std::string* targets[2] = {&result.output, &result.error};
    int* ends[2] = {&output.read_end, &error.read_end};
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error sets revents even though only POLLIN was asked for, so the read below
      // also meets end of file.
      if (fds[i].revents == 0) continue;
      if (i == 0 && options.output_read_delay_milliseconds > 0) {
        // The whole delay goes into tv_nsec, which must stay below 1'000'000'000: 250 ms becomes
        // 250'000'000, and 999 ms is the largest value that fits.
        const timespec delay{0, long{options.output_read_delay_milliseconds} * 1'000'000};
        ::nanosleep(&delay, nullptr);
      }
      char buffer[4096];
      const ssize_t count = ::read(*ends[i], buffer, sizeof buffer);
      if (count > 0) {
        // Appending by count keeps zero bytes in the output.
        targets[i]->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        CloseIfOpen(*ends[i]);
      }
    }
  }
  // After a timeout the reading ends may still be open.
  CloseIfOpen(output.read_end);
  CloseIfOpen(error.read_end);

  int status = 0;
  // Also reaps a child killed at the deadline, so that it does not remain as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (options.output == OutputTarget::kFile) {
    char buffer[4096];
    ssize_t count = 0;
    off_t offset = 0;
    // The child's descriptor shares its file offset with this one, so after its writes a plain
    // read would start at the end. pread takes its own offset: 10'000 bytes arrive as 4096, 4096
    // and 1808.
    while ((count = ::pread(output_target, buffer, sizeof buffer, offset)) > 0) {
      result.output.append(buffer, static_cast<size_t>(count));
      offset += count;
    }
    CloseIfOpen(output_target);
  }
  // Only one of the two fields is set; the other keeps its default, exit_status -1 or signal 0.
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace tarvel::testing

#pragma once

// Runs a program as a child process and captures what it writes.

#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

// Where the child's standard output goes.
enum class OutputTarget {
  kCapture,     // a pipe read into ProcessResult::output
  kMerged,      // the same pipe as standard error: both in ProcessResult::error
  kClosedPipe,  // a pipe whose reading end is already closed
  kClosed,      // no descriptor 1 at all
  kDevFull,     // /dev/full: every write fails with ENOSPC
  // A captured pipe whose file description is non-blocking, as another
  // process on the same pipe may make it: a full pipe says EAGAIN.
  kNonBlockingPipe,
  // A TCP loopback connection whose reader set SO_LINGER to 0 and closed it
  // before the child started: the first write says ECONNRESET, the later
  // ones EPIPE.
  kResetSocket,
  // A regular file (removed afterwards), read back into
  // ProcessResult::output when the child has ended; with
  // ProcessOptions::file_size_limit it is the limit that ends the writes.
  kFile,
};

struct ProcessOptions {
  OutputTarget output = OutputTarget::kCapture;
  std::optional<std::string> working_directory;
  // Soft and hard RLIMIT_NOFILE of the child.
  std::optional<unsigned long> open_file_limit;
  // Soft and hard RLIMIT_FSIZE of the child, in bytes (ulimit -f).
  std::optional<unsigned long> file_size_limit;
  // A slow reader: the wait before each read of standard output.
  int output_read_delay_milliseconds = 0;
  // Standard error a pipe whose reading end is already closed.
  bool error_closed_pipe = false;
  // The child is killed after this long; a safety net against hangs.
  int timeout_seconds = 60;
};

struct ProcessResult {
  std::string output;
  std::string error;
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
};

ProcessResult RunProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace tarvel::testing

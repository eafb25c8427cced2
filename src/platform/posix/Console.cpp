#include "platform/Console.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "base/Exceptions.h"
#include "platform/posix/PosixError.h"

namespace tarvel::platform {

namespace {

int Descriptor(ConsoleStream stream) { return stream == ConsoleStream::kOutput ? STDOUT_FILENO : STDERR_FILENO; }

// Waits until the stream takes more bytes. O_NONBLOCK belongs to the open
// file description, which other processes on the same pipe or terminal
// share and may set: a full stream then says EAGAIN instead of waiting.
// Any failure here shows again at the next write.
void WaitUntilWritable(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  posix::RetryOnInterrupt([&] { return ::poll(&writable, 1, -1); });
}

// Unbuffered: each call is one write(2) (looped only over partial writes),
// so lines keep their order across the two streams.
void WriteAll(ConsoleStream stream, std::string_view bytes) {
  const int fd = Descriptor(stream);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      const int error_number = errno;
      if (error_number == EINTR) continue;
      if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
        WaitUntilWritable(fd);
        continue;
      }
      // The reader has gone (SIGPIPE is ignored in RunMain; a socket whose
      // reader closed it with unread data or reset it says ECONNRESET) or
      // the stream is missing: the text is dropped and the run goes on.
      // A file-size limit says EFBIG (SIGXFSZ is ignored too), a full disk
      // ENOSPC: both are failures.
      if (error_number == EPIPE || error_number == ECONNRESET || error_number == EBADF) return;
      throw IOException(ConsoleWriteFailureMessage(posix::ErrorText(error_number), stream));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void ConsoleWrite(ConsoleStream stream, std::string_view text) { WriteAll(stream, text); }

void ConsoleWriteLine(ConsoleStream stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line += text;
  line += kLineEnd;
  WriteAll(stream, line);
}

}  // namespace tarvel::platform

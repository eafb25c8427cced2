#include "platform/Console.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "platform/Exceptions.h"
#include "platform/posix/PosixError.h"

namespace tarvel::platform {

namespace {

int Descriptor(ConsoleStream stream) {
  return stream == ConsoleStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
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
      // The reader has gone (SIGPIPE is ignored in RunMain) or the stream is
      // missing: the text is dropped and the run goes on.
      if (error_number == EPIPE || error_number == EBADF) return;
      throw IOException(posix::ErrorText(error_number));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void ConsoleWrite(ConsoleStream stream, std::string_view text) { WriteAll(stream, text); }

void ConsoleWriteLine(ConsoleStream stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line += text;
  line += "\r\n";
  WriteAll(stream, line);
}

}  // namespace tarvel::platform

#pragma once

// The two standard text streams. Every line ends with CR LF; both streams are
// flushed after every write so that lines keep their order across them.
// A write to a stream whose reader has gone away, or to a missing stream, is
// dropped without a failure; any other write failure raises IOException
// whose message says which stream failed (ConsoleWriteFailureMessage).

#include <string>
#include <string_view>

namespace tarvel::platform {

// One of the two standard text streams.
enum class ConsoleStream {
  kOutput,  // standard output
  kError,   // standard error
};

// The end of every line, for a caller that builds a whole line in a buffer
// of its own and writes it with ConsoleWrite.
inline constexpr std::string_view kLineEnd = "\r\n";

// Writes UTF-8 text (see ToDisplayText) as it stands.
void ConsoleWrite(ConsoleStream stream, std::string_view text);

// Writes UTF-8 text followed by CR LF, in one write.
void ConsoleWriteLine(ConsoleStream stream, std::string_view text);

// The message of a failed write to a standard stream: the platform's text,
// then " (writing to standard output)" or " (writing to standard error)".
std::string ConsoleWriteFailureMessage(std::string system_text, ConsoleStream stream);

}  // namespace tarvel::platform

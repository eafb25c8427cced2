/*
 * Turns a platform error text into the console failure message by extending the passed string
 * itself.
 */
#include "platform/Console.h"

namespace tarvel::platform {

std::string ConsoleWriteFailureMessage(std::string system_text, ConsoleStream stream) {
  system_text += stream == ConsoleStream::kOutput ? " (writing to standard output)" : " (writing to standard error)";
  return system_text;
}

}  // namespace tarvel::platform

/*
 * Checks a stream argument before use and builds a one-byte read on Read.
 */
#include "reader/pe/Stream.h"

#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

void CheckPEStreamArgument(const Stream* stream) {
  if (stream == nullptr) Throw::ArgumentNull("peStream");
  if (!stream->CanRead() || !stream->CanSeek()) Throw::StreamMustSupportReadAndSeek();
}

// A byte of 0xFF comes back as 255, so it stays distinct from -1.
int32_t Stream::ReadByte() {
  uint8_t byte = 0;
  return Read({&byte, 1}) == 1 ? byte : -1;
}

}  // namespace tarvel

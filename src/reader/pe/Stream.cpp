#include "reader/pe/Stream.h"

namespace tarvel {

int32_t Stream::ReadByte() {
  uint8_t byte = 0;
  return Read({&byte, 1}) == 1 ? byte : -1;
}

}  // namespace tarvel

#include "reader/pe/AbstractMemoryBlock.h"

#include <cassert>

namespace tarvel {

NativeHeapMemoryBlock::NativeHeapMemoryBlock(int32_t size)
    : data_(new uint8_t[static_cast<size_t>(size)]), size_(size) {
  assert(size >= 0 && "block sizes are validated before allocation");
}

}  // namespace tarvel

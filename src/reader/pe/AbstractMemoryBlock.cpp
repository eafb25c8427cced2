#include "reader/pe/AbstractMemoryBlock.h"

#include <cassert>

namespace tarvel {
namespace {

#ifdef TARVEL_NO_BUFFER_REUSE
constexpr bool kReuseBuffers = false;
#else
constexpr bool kReuseBuffers = true;
#endif

// The buffer of kReusedBufferSize bytes released last, or none; owned.
// Process-wide, taken and given back by atomic exchange.
std::atomic<uint8_t*> spare_buffer{nullptr};

uint8_t* Allocate(int32_t size) {
  if (!kReuseBuffers || size > NativeHeapMemoryBlock::kReusedBufferSize) {
    return new uint8_t[static_cast<size_t>(size)];
  }
  if (uint8_t* spare = spare_buffer.exchange(nullptr)) return spare;
  return new uint8_t[NativeHeapMemoryBlock::kReusedBufferSize];
}

void Release(uint8_t* data, int32_t size) {
  if (kReuseBuffers && data != nullptr && size <= NativeHeapMemoryBlock::kReusedBufferSize) {
    data = spare_buffer.exchange(data);  // frees the spare it replaces, if any
  }
  delete[] data;
}

}  // namespace

NativeHeapMemoryBlock::NativeHeapMemoryBlock(int32_t size) : data_(Allocate(size)), size_(size) {
  assert(size >= 0 && "block sizes are validated before allocation");
}

void NativeHeapMemoryBlock::Dispose() noexcept { Release(data_.exchange(nullptr), size_); }

}  // namespace tarvel

#include "support/LargestAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<size_t> largest{0};

void* Allocate(size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every plain form is replaced so that each block is released by the same
// allocator that made it (the sanitizer runtime checks the pairing).
void* operator new(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace tarvel::testing {

size_t LargestAllocationDuring(const std::function<void()>& action) {
  // Stops counting on the way out, failure or not.
  struct Counting {
    Counting() {
      largest.store(0);
      counting.store(true);
    }
    ~Counting() { counting.store(false); }
  };
  {
    const Counting scope;
    action();
  }
  return largest.load();
}

}  // namespace tarvel::testing

#pragma once

// Marks memory that must not be read yet, for AddressSanitizer builds: a
// read of poisoned bytes then stops the program with a report. Elsewhere
// the calls are no code.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_POISONS_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_POISONS_MEMORY 1
#endif
#endif

#if defined(TARVEL_POISONS_MEMORY)
#include <sanitizer/asan_interface.h>
#endif

namespace tarvel {

// Reads of the `size` bytes at `bytes` are errors until they are unpoisoned.
inline void PoisonMemory(const void* bytes, size_t size) noexcept {
#if defined(TARVEL_POISONS_MEMORY)
  ASAN_POISON_MEMORY_REGION(bytes, size);
#else
  static_cast<void>(bytes);
  static_cast<void>(size);
#endif
}

// Reads of the bytes are allowed again.
inline void UnpoisonMemory(const void* bytes, size_t size) noexcept {
#if defined(TARVEL_POISONS_MEMORY)
  ASAN_UNPOISON_MEMORY_REGION(bytes, size);
#else
  static_cast<void>(bytes);
  static_cast<void>(size);
#endif
}

}  // namespace tarvel

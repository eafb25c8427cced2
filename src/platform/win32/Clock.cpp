#include "platform/Clock.h"

#include "platform/win32/Win32.h"

namespace tarvel::platform {

// Both calls always succeed on Windows XP and later.
int64_t MonotonicCounter() noexcept {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

int64_t MonotonicCounterFrequency() noexcept {
  LARGE_INTEGER value;
  QueryPerformanceFrequency(&value);
  return value.QuadPart;
}

}  // namespace tarvel::platform

#include "platform/Clock.h"

#include <time.h>

namespace tarvel::platform {

int64_t MonotonicCounter() noexcept {
  timespec now{};
  // CLOCK_MONOTONIC cannot fail with a valid timespec.
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t MonotonicCounterFrequency() noexcept { return 1'000'000'000; }

}  // namespace tarvel::platform

#pragma once

#include <cstdint>

namespace tarvel::platform {

// A monotonic high-resolution counter and its frequency in counts per second.
int64_t MonotonicCounter() noexcept;
int64_t MonotonicCounterFrequency() noexcept;

}  // namespace tarvel::platform

#pragma once

// The largest single request to the global operator new while an action
// runs. Only a test executable that lists LargestAllocation.cpp among its
// own sources has the counting operator new; it replaces the global one for
// the whole executable.

#include <cstddef>
#include <functional>

namespace tarvel::testing {

// Runs the action and returns the largest allocation it made, in bytes. A
// failure the action raises passes on to the caller.
size_t LargestAllocationDuring(const std::function<void()>& action);

}  // namespace tarvel::testing

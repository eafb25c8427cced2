#pragma once

// Tests of mapped blocks map blocks above kMemoryMapThresholdForTests (1 MiB)
// while one of these lives, so that their files stay small; the tool maps
// only far larger blocks.

#include "reader/pe/BlockTestHook.h"
#include "reader/pe/MemoryBlockProvider.h"

namespace tarvel::testing {

class MappedAboveTestThreshold {
 public:
  MappedAboveTestThreshold() noexcept { SetMemoryMapThresholdForTests(kMemoryMapThresholdForTests); }
  ~MappedAboveTestThreshold() {
    SetMemoryMapThresholdForTests(detail::StreamMemoryBlockProvider::kLazyMemoryMapThreshold);
  }
  MappedAboveTestThreshold(const MappedAboveTestThreshold&) = delete;
  MappedAboveTestThreshold& operator=(const MappedAboveTestThreshold&) = delete;
};

}  // namespace tarvel::testing

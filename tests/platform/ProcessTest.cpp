/*
 * Checks how a result code is folded into an eight-bit exit status and that the monotonic counter
 * never steps back between two reads.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/Clock.h"

namespace tarvel::platform {
namespace {

TEST(ProcessTest, ExitStatusKeepsFailuresVisibleInEightBits) {
  struct Case {
    int32_t code;
    int status;
  };
  // The low eight bits are kept, so -2 gives 254. Those of the minimum are all zero, which would
  // look like success, so 1 is expected.
  const Case cases[] = {
      {0, 0}, {-1, 255}, {-2, 254}, {std::numeric_limits<int32_t>::min(), 1}, {1, 1}, {255, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ToProcessExitStatus(c.code), c.status);
  }
}

TEST(ClockTest, CounterIsMonotonicInNanoseconds) {
  EXPECT_EQ(MonotonicCounterFrequency(), 1'000'000'000);
  const int64_t first = MonotonicCounter();
  const int64_t second = MonotonicCounter();
  EXPECT_GT(first, 0);
  EXPECT_GE(second, first);
}

}  // namespace
}  // namespace tarvel::platform

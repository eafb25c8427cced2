#pragma once

// Between the file reads and the read-ahead (POSIX): the first read of a
// listed file tells, without an extra system call, whether its bytes were
// in memory.

#include <sys/types.h>

#include <cstddef>

namespace tarvel::platform::posix {

// Reads like read(2) at the file's position; on Linux first with
// RWF_NOWAIT, and when that finds the bytes not in memory counts a miss
// (which switches hints on) and reads again plainly. Any other outcome of
// the first try (an error, a file that does not take the flag) also falls
// back to the plain read, whose result alone is returned: -1 with errno,
// or the count. `in_memory` is set when the bytes were all found in memory
// (the RWF_NOWAIT try gave the result), else cleared.
ssize_t ReadNotingMisses(int fd, void* data, size_t count, bool& in_memory) noexcept;

}  // namespace tarvel::platform::posix

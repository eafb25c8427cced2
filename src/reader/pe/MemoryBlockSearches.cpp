// Searches over sorted table columns (ECMA-335 II.22): written next.
#include "reader/pe/MemoryBlock.h"

// Bytes the process holds on the heap right now, to see that an object gives
// back everything it took. Exact only under AddressSanitizer (its allocator
// counts); elsewhere -1: allocator caches hide small frees, and LeakSanitizer
// is the check there anyway.
#pragma once

#include <cstdint>

class HeapUsage {
 public:
  static int64_t Bytes();
};

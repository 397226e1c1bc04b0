// Bytes of heap in use by the whole process (glibc's counters: the arenas
// plus blocks mapped on their own, such as a delay line of 256 KiB).
#pragma once

#include <cstddef>

class HeapUsage {
 public:
  static long long Live();
};

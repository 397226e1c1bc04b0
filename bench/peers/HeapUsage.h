// Bytes of heap in use by the whole process (glibc's counters: the arenas
// plus blocks mapped on their own, such as a delay line of 256 KiB). Exact
// only with glibc's per-thread cache off (GLIBC_TUNABLES
// glibc.malloc.tcache_count=0), which peers_bench arranges for itself. glibc only.
#pragma once

#include <cstddef>

class HeapUsage {
 public:
  static long long Live();
  // False where the C library keeps no such counters (mingw): Live is then 0.
  static bool Counted();
};

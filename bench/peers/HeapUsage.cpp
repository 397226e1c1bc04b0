#include "HeapUsage.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

long long HeapUsage::Live() {
#ifdef __GLIBC__
  const struct mallinfo2 info = mallinfo2();
  // mallinfo2 counts arena bytes and separately mapped blocks apart; uordblks alone would miss
  // large buffers.
  return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
#else
  return 0;
#endif
}

bool HeapUsage::Counted() {
#ifdef __GLIBC__
  return true;
#else
  return false;
#endif
}

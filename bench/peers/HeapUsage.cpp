#include "HeapUsage.h"

#include <malloc.h>

long long HeapUsage::Live() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

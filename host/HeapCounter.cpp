#include "HeapCounter.h"

#if defined(SE_ADDRESS_SANITIZER)
#include <cstddef>
// The sanitizer allocator's count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32) || defined(__GLIBC__)
#include <malloc.h>
#endif

// Constant-initialised: valid before any constructor runs, since the
// allocator may be called first.
std::atomic<bool> HeapCounter::s_hooked{false};
std::atomic<bool> HeapCounter::s_on{false};
std::atomic<int64_t> HeapCounter::s_count{0};

int64_t HeapCounter::LiveBytes() {
#if defined(SE_ADDRESS_SANITIZER)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
#elif defined(_WIN32)
  // A walk of the C runtime's heap, which the module libraries share.
  int64_t used = 0;
  _HEAPINFO entry;
  entry._pentry = nullptr;
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += static_cast<int64_t>(entry._size);
  }
  return used;
#else
  return -1;
#endif
}

bool HeapCounter::LiveBytesExact() {
#if defined(SE_ADDRESS_SANITIZER)
  return true;
#else
  return false;
#endif
}

bool HeapCounter::LiveBytesQuick() {
#if defined(_WIN32) && !defined(SE_ADDRESS_SANITIZER)
  return false;
#else
  return true;
#endif
}

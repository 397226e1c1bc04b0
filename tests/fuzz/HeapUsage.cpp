#include "HeapUsage.h"

#if defined(__SANITIZE_ADDRESS__)
#define SE_HEAP_FROM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SE_HEAP_FROM_ASAN 1
#endif
#endif

#if defined(SE_HEAP_FROM_ASAN)
#include <cstddef>
// The sanitizer allocator's count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

int64_t HeapUsage::Bytes() {
#if defined(SE_HEAP_FROM_ASAN)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return -1;
#endif
}

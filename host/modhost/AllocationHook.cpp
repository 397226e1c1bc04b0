// The allocation hook of the modhost process, for validate's check that no
// process routine allocates or frees. It lives in the executable so that its
// definitions take the place of the C library's for the whole process, the
// module libraries included (libstdc++'s operator new calls malloc too).
//
// Under AddressSanitizer the sanitizer owns malloc; its own hooks are used.
// On Windows each module links its own allocator in, and there is no hook.
#include <cstddef>

#include "AllocationCounter.h"

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, size_t) {
  AllocationCounter::Note();
}
void OnFree(const volatile void*) {
  AllocationCounter::Note();
}
const bool kInstalled = [] {
  if (__sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0) {
    AllocationCounter::MarkHooked();
  }
  return true;
}();
}  // namespace

#elif defined(__linux__) && defined(__GLIBC__)

#include <cerrno>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
  AllocationCounter::Note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  AllocationCounter::Note();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  AllocationCounter::Note();
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  AllocationCounter::Note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  AllocationCounter::Note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  AllocationCounter::Note();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  if (p != nullptr) AllocationCounter::Note();
  __libc_free(p);
}
}

namespace {
const bool kInstalled = [] {
  AllocationCounter::MarkHooked();
  return true;
}();
}  // namespace

#endif

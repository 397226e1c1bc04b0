// The allocation hook of a host process (modhost, the fuzz targets, the soak),
// for the check that no process routine allocates or frees. It must be linked
// into the executable itself (the host_allocation_hook object library), so
// that its definitions take the place of the C library's for the whole
// process, the module libraries included (libstdc++'s operator new calls
// malloc too).
//
// Under AddressSanitizer the sanitizer owns malloc; its own hooks are used.
// On Windows each module links its own allocator in, and there is no hook.
#include <cstddef>

#include "HeapCounter.h"

#if defined(SE_ADDRESS_SANITIZER)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, size_t) {
  HeapCounter::Note();
}
void OnFree(const volatile void*) {
  HeapCounter::Note();
}
const bool kInstalled = [] {
  if (__sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0) {
    HeapCounter::MarkHooked();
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
  HeapCounter::Note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  HeapCounter::Note();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  HeapCounter::Note();
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  HeapCounter::Note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  HeapCounter::Note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  HeapCounter::Note();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  if (p != nullptr) HeapCounter::Note();
  __libc_free(p);
}
}

namespace {
const bool kInstalled = [] {
  HeapCounter::MarkHooked();
  return true;
}();
}  // namespace

#endif

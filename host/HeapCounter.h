// The process's heap, as the host and its tools see it: how many allocations
// and frees happen while counting is on (the allocation hook of the executable
// calls Note() for each), and how many bytes the heap holds right now.
//
// Counting needs a hook: AllocationHook.cpp, linked into the executable, or
// on win32, where every module DLL links its own allocator in, modhost's
// DllAllocationCounter, which patches the DLL's imports. Without one
// CountsAllocations() is false.
#pragma once

#include <atomic>
#include <cstdint>

class HeapCounter {
 public:
  static bool CountsAllocations() { return s_hooked.load(std::memory_order_relaxed); }
  static void StartCounting() {
    s_count.store(0, std::memory_order_relaxed);
    s_on.store(true, std::memory_order_relaxed);
  }
  // Counting off; the allocations and frees since StartCounting.
  static int64_t StopCounting() {
    s_on.store(false, std::memory_order_relaxed);
    return s_count.load(std::memory_order_relaxed);
  }

  // Holds counting off for its lifetime: work of the host's own (answering a
  // callback) is not charged to the module that called it.
  class Pause {
   public:
    Pause() : m_was_on(s_on.exchange(false, std::memory_order_relaxed)) {}
    ~Pause() { s_on.store(m_was_on, std::memory_order_relaxed); }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    bool m_was_on;
  };

  // Bytes the process holds on the heap now: under AddressSanitizer its
  // allocator's own count, which is exact; with glibc its counters (the arenas
  // plus blocks mapped on their own), exact only with its per-thread cache off
  // (GLIBC_TUNABLES glibc.malloc.tcache_count=0), since cached frees still
  // count as held; on win32 a walk of the C runtime's heap (slow); elsewhere -1.
  static int64_t LiveBytes();
  // True where LiveBytes() is exact whatever the allocator caches.
  static bool LiveBytesExact();
  // False where LiveBytes() walks the heap (win32): under wine one walk can
  // take minutes once the heap has held hundreds of large blocks.
  static bool LiveBytesQuick();

  // For the hook: called on every allocation and free; allocates nothing,
  // takes no lock.
  static void Note() {
    if (s_on.load(std::memory_order_relaxed)) s_count.fetch_add(1, std::memory_order_relaxed);
  }
  static void MarkHooked() { s_hooked.store(true, std::memory_order_relaxed); }

 private:
  static std::atomic<bool> s_hooked;
  static std::atomic<bool> s_on;
  static std::atomic<int64_t> s_count;
};

// GCC says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define SE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SE_ADDRESS_SANITIZER 1
#endif
#endif

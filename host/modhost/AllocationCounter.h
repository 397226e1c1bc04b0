// Counts the allocations and frees made while counting is on. The process's
// allocator calls Note(); where no hook can be installed (win32, where every
// module links its own allocator in), Available() is false.
#pragma once

#include <atomic>
#include <cstdint>

class AllocationCounter {
 public:
  static bool Available() { return s_hooked.load(std::memory_order_relaxed); }
  static void Start() {
    s_count.store(0, std::memory_order_relaxed);
    s_on.store(true, std::memory_order_relaxed);
  }
  // Counting off; the allocations and frees since Start.
  static int64_t Stop() {
    s_on.store(false, std::memory_order_relaxed);
    return s_count.load(std::memory_order_relaxed);
  }
  static bool Counting() { return s_on.load(std::memory_order_relaxed); }

  // Called by the hook on every allocation and free: no allocation, no lock.
  static void Note() {
    if (s_on.load(std::memory_order_relaxed)) s_count.fetch_add(1, std::memory_order_relaxed);
  }
  static void MarkHooked() { s_hooked.store(true, std::memory_order_relaxed); }

 private:
  static std::atomic<bool> s_hooked;
  static std::atomic<bool> s_on;
  static std::atomic<int64_t> s_count;
};

#include "AllocationCounter.h"

// Constant-initialised: valid before any constructor runs, since the
// allocator may be called first.
std::atomic<bool> AllocationCounter::s_hooked{false};
std::atomic<bool> AllocationCounter::s_on{false};
std::atomic<int64_t> AllocationCounter::s_count{0};

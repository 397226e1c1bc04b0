// Calls a module entry the way any 32-bit Windows host may: with the stack at
// a chosen offset (0, 4, 8 or 12 bytes) from a 16-byte boundary where the
// arguments start. Windows promises only 4-byte stack alignment, so a module
// must work under each offset; a host built by another compiler gives any of
// them. Only the 32-bit Windows build carries the trampoline that does it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "../sdk/SEHostRecords.h"

namespace AlignedCall {

#if defined(_WIN32) && defined(__i386__)
constexpr bool kAvailable = true;
#else
constexpr bool kAvailable = false;
#endif

// The offsets a host may give.
constexpr int32_t kOffsets[] = {0, 4, 8, 12};

// Calls the cdecl routine at `entry` with the 32-bit words args[0..count)
// (count at most 8) as its arguments, the first argument at an address that
// is `offset` bytes past a 16-byte boundary; returns what the routine left in
// eax. Only where kAvailable.
uint32_t CallWords(const void* entry, const uint32_t* args, int32_t count, int32_t offset);

template <typename T>
uint32_t Word(T value) {
  static_assert(sizeof(T) == sizeof(uint32_t), "every argument of an entry is one 32-bit word");
  uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// Calls an entry with its own argument types: through the trampoline at
// `offset` when the build has it and offset is 0 or more, else directly.
template <typename R, typename... A, typename... B>
R Call(int32_t offset, R(SE_CDECL* entry)(A...), B... args) {
  if constexpr (kAvailable) {
    if (offset >= 0) {
      const uint32_t words[] = {Word<A>(args)..., 0u};
      const uint32_t result = CallWords(reinterpret_cast<const void*>(entry), words,
                                        static_cast<int32_t>(sizeof...(A)), offset);
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        R value;
        static_assert(sizeof(R) == sizeof result, "every result of an entry is one 32-bit word");
        std::memcpy(&value, &result, sizeof value);
        return value;
      }
    }
  }
  (void)offset;
  return entry(args...);
}

}  // namespace AlignedCall

/*
 * Copies the block between two MXCSR writes, so the caller's rounding mode is back on return.
 */
#include "RoundingSwitch.h"

#include <xmmintrin.h>

#include <cstring>

__attribute__((noinline)) void RoundingSwitch::Process(const float* in, float* out, int32_t n) {
  const unsigned saved = _mm_getcsr();
  // Clears the rounding field, selects round-down and masks the floating-point exceptions.
  _mm_setcsr((saved & ~0x6000u) | 0x2000u | 0x1F80u);
  std::memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
  _mm_setcsr(saved);
}

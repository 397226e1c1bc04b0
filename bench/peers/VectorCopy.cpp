/*
 * Copies samples in unaligned blocks of four, then singly.
 */
#include "VectorCopy.h"

#include <emmintrin.h>

__attribute__((noinline)) void VectorCopy::Process(const float* in, float* out, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_loadu_ps(in + i));
  // With n = 7, this copies samples 4 to 6.
  for (; i < n; ++i) out[i] = in[i];
}

/*
 * Saturates each sample independently through single-precision tanhf, with no state between calls.
 */
#include "TanhClipper.h"

#include <cmath>

void TanhClipper::Process(const float* in, float* out, int32_t n) {
  const float c = m_ceiling;
  const float inverse = 1.0f / c;
  for (int32_t i = 0; i < n; ++i) out[i] = c * tanhf(in[i] * inverse);
}

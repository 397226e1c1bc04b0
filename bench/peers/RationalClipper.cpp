/*
 * Soft-clips each sample on its own, keeping no state between calls.
 */
#include "RationalClipper.h"

#include <cmath>

void RationalClipper::Process(const float* in, float* out, int32_t n) {
  const float inverse = 1.0f / m_ceiling;
  for (int32_t i = 0; i < n; ++i) out[i] = in[i] / (1.0f + std::fabs(in[i]) * inverse);
}

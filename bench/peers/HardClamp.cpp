#include "HardClamp.h"

// With a limit of 0.5 the ceiling is 0.6, so -0.7 becomes -0.6.
void HardClamp::Process(const float* in, float* out, int32_t n) {
  const float c = m_ceiling;
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[i];
    out[i] = x > c ? c : (x < -c ? -c : x);
  }
}

// The floor of our limiter's loop: its curve and nothing else, bit for bit
// the module's arithmetic on every sample, y = L + 0.1 e / (e + 1) with
// e = 10 (x - L) in double: per four samples a load, the conversions to
// double, the subtraction, the multiplications, the two divisions of two
// lanes (SSE2) or the one of four (AVX), the additions, the conversion back
// and a store. No test of the limit, no magnitude or sign, no select: what
// every sample above the limit costs at least. Written apart from the
// module's loop, for each vector width the module library holds.
#pragma once

#include "AudioProcessor.h"

class CurveFloor : public AudioProcessor {
 public:
  // Throws std::runtime_error for the AVX build on a machine without AVX.
  CurveFloor(float limit_stored, bool wide);
  void Process(const float* in, float* out, int32_t n) override;

 private:
  float m_limit;
  bool m_wide;
};

// Our limiter's loop (SoftLimitCurve::BendFixed, the same object code the
// module library holds) called directly, as the peers are, at one fixed
// limit, in its SSE2 build or its AVX build. What the module adds around it
// (the call through its process entry, the mode's routine) is not here.
#pragma once

#include "AudioProcessor.h"

class LimiterKernel : public AudioProcessor {
 public:
  // Throws std::runtime_error for the AVX build on a machine without AVX.
  LimiterKernel(float limit_stored, bool wide);
  void Process(const float* in, float* out, int32_t n) override;

 private:
  float m_limit;
  bool m_wide;
};

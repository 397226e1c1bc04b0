// The soft clipper a user would write instead of the limiter: y = c tanh(x / c)
// with the ceiling c at the limit plus 0.1 (1 V above it), the same ceiling the
// limiter approaches. Values are stored values (volts / 10).
#pragma once

#include "AudioProcessor.h"

class TanhClipper : public AudioProcessor {
 public:
  explicit TanhClipper(float limit_stored) : m_ceiling(limit_stored + 0.1f) {}
  void Process(const float* in, float* out, int32_t n) override;

 private:
  float m_ceiling;
};

// The plainest limiter: every sample clamped to the ceiling (the limit plus
// 0.1, 1 V above it, the ceiling the limiter approaches), in float. Values are
// stored values (volts / 10).
#pragma once

#include "AudioProcessor.h"

class HardClamp : public AudioProcessor {
 public:
  explicit HardClamp(float limit_stored) : m_ceiling(limit_stored + 0.1f) {}
  void Process(const float* in, float* out, int32_t n) override;

 private:
  float m_ceiling;
};

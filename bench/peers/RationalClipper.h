// A cheap soft clipper a user might write: y = x / (1 + |x| / c), in float,
// which approaches the ceiling c (the limit plus 0.1, as for the tanhf
// clipper) with one division per sample. Values are stored values.
#pragma once

#include "AudioProcessor.h"

class RationalClipper : public AudioProcessor {
 public:
  explicit RationalClipper(float limit_stored) : m_ceiling(limit_stored + 0.1f) {}
  void Process(const float* in, float* out, int32_t n) override;

 private:
  float m_ceiling;
};

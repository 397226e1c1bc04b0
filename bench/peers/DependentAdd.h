// Machine limit: one double addition per sample, each depending on the one
// before (a running sum), so the loop runs at the adder's latency. Without
// fast-math the compiler may not reassociate the sum into vector lanes. This
// is the floor for any per-sample recursive DSP (filters, phase accumulators).
#pragma once

#include "AudioProcessor.h"

class DependentAdd : public AudioProcessor {
 public:
  void Process(const float* in, float* out, int32_t n) override;

 private:
  double m_sum = 0.0;
};
